import os
from typing import Any, Tuple, Union

__version__: str

_Array = Any  # numpy.ndarray of float64, or a memoryview of doubles

class Record:
    x: _Array
    y: _Array
    lines: int
    header: Tuple[str, str, str]
    codes: bytes
    x_origin: float
    y_offset: float
    x_step: float
    y_scale: float
    @property
    def overflow(self) -> bool: ...

def read(base: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]], strict: bool = ...) -> Record: ...
def read_bytes(
    header: bytes,
    codes: bytes,
    header_name: str = ...,
    sample_name: str = ...,
    strict: bool = ...,
) -> Record: ...
def csv_text(record: Record, digits: int = ...) -> bytes: ...
def convert(
    base: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]],
    plot: bool = ...,
    digits: int = ...,
    strict: bool = ...,
) -> None: ...
