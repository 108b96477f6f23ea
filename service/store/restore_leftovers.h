#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ambrel::service {

// A restore writes into "<data folder>.restoring-XXXXXX" beside the data folder, then renames it.
inline constexpr std::string_view kRestoringInfix = ".restoring-";

// What an interrupted restore left where a journal should be; the text names it and what to do.
class InterruptedRestore : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data folder as one name beside its siblings, whatever way it was written.
std::filesystem::path dataFolderPath(const std::filesystem::path &dataDir);

// The folders that restores into dataDir began beside it and never renamed into place.
std::vector<std::filesystem::path> restoringFolders(const std::filesystem::path &dataDir);

// Throws InterruptedRestore naming what an interrupted restore left, when dataDir holds no journal
// but such leftovers: a service or command opening it would otherwise start a new, empty journal there.
void refuseInterruptedRestore(const std::filesystem::path &dataDir);

} // namespace ambrel::service
