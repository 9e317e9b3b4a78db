/*
 * Holds one process-wide map from folder path to file identity, which callers on several threads
 * reach under its mutex. A later note for the same path replaces the earlier one, and a path never
 * noted reads back as a default identity.
 */
#include "capi/listed.h"

#include <map>
#include <mutex>
#include <string>

namespace rec2csv {

namespace {

// Walks and readings may run on any of the host's threads at once.
struct listed_folders {
  std::mutex lock;
  std::map<std::string, file_identity, std::less<>> identities;
};

listed_folders& listed() {
  static listed_folders folders;
  return folders;
}

}  // namespace

void note_listed(std::string_view folder, file_identity identity) {
  listed_folders& folders = listed();
  const std::lock_guard hold(folders.lock);
  // std::less<> lets the view be looked up without building a std::string.
  const auto at = folders.identities.find(folder);
  if (at != folders.identities.end()) {
    at->second = identity;
  } else {
    folders.identities.emplace(folder, identity);
  }
}

file_identity listed_identity(std::string_view folder) {
  listed_folders& folders = listed();
  const std::lock_guard hold(folders.lock);
  const auto at = folders.identities.find(folder);
  return at == folders.identities.end() ? file_identity{} : at->second;
}

}  // namespace rec2csv
