// The one way a new file takes a temporary name of its own beside its
// output, shared by the named way and the unnamed one on its way to
// replacing an old file.
#pragma once

#include <cerrno>
#include <optional>

#include "os/posix/posix.h"

namespace rec2csv {

// Gives the new file `file` a temporary name beside `to.leaf` that no one
// else holds, holding the stop signals first: `make()` tries the name in
// file.name (creating the file, or linking the one without a name) and
// gives 0 or the errno; `keep()` says how it ends once the name is made, or
// nullopt where the name was lost meanwhile and the next try is due. A name
// held by another run is passed over for one with a further suffix, and a
// leftover of the caller's taken away and its name tried again; one that
// stays ends the claim refused, kept. A failure to make a name ends it
// refused where any error refuses or the error is a refusal, else failed.
template <typename Make, typename Keep>
outcome claim_temporary_name(const destination& to, temporary& file,
                             bool any_error_refuses, Make make, Keep keep) {
  file.signals.hold();
  unsigned attempt = 0;
  for (int tries = 0; tries < 100; ++tries) {
    temporary_name(to.leaf, attempt, file.name);
    const int error = make();
    if (error == EEXIST) {
      switch (take_leftover(to.dir, file.name)) {
        case leftover::free:
          break;
        case leftover::held:
          ++attempt;
          break;
        case leftover::stuck:
          return {placed::refused, true};
      }
      continue;
    }
    if (error != 0) {
      return {any_error_refuses || refusal(error) ? placed::refused
                                                  : placed::failed};
    }
    if (const std::optional<outcome> ended = keep()) return *ended;
  }
  return {placed::failed};
}

}  // namespace rec2csv
