import os
from typing import Any, Callable, Iterable, List, Optional, Tuple, Union, overload

__version__: str

_Array = Any  # numpy.ndarray of float64, or a memoryview of doubles

class Record:
    x: _Array
    y: _Array
    lines: int
    header: Tuple[str, str, str]
    warning: Optional[str]
    codes: bytes
    x_origin: float
    y_offset: float
    x_step: float
    y_scale: float
    @property
    def overflow(self) -> bool: ...

class NotFoundError(FileNotFoundError): ...
class WriteError(OSError): ...

_Name = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class Records:
    names: List[_Name]
    x: _Array  # (n, 512) float64
    y: _Array  # (n, 512) float64
    codes: _Array  # (n, 512) uint8
    lines: _Array  # (n,) int64
    x_origin: _Array  # (n,) float64
    y_offset: _Array
    x_step: _Array
    y_scale: _Array
    header: List[Optional[Tuple[str, str, str]]]
    errors: List[Optional[Exception]]  # the exception read() raises
    @property
    def warnings(self) -> List[Optional[str]]: ...
    def to_pandas(self) -> Any: ...  # pandas.DataFrame: name, i, x, y
    def to_xarray(self) -> Any: ...  # xarray.Dataset over (record, sample)
    def __len__(self) -> int: ...
    @property
    def overflow(self) -> Any: ...

def read(base: _Name, strict: bool = ...) -> Record: ...
def read_many(
    names: Iterable[_Name], threads: Optional[int] = ..., strict: bool = ...
) -> Records: ...
@overload
def find(
    folder: Union[str, os.PathLike[str]],
    onerror: Optional[Callable[[OSError], object]] = ...,
) -> List[str]: ...
@overload
def find(
    folder: Union[bytes, os.PathLike[bytes]],
    onerror: Optional[Callable[[OSError], object]] = ...,
) -> List[bytes]: ...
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
