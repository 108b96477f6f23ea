/*
 * Detects a restore that stopped before it put a journal in place, so that opening the data folder
 * fails with instructions. The data folder's path is first reduced to one plain name, since
 * leftovers beside it are matched by that name. The check then looks for a journal, a partial file
 * inside the folder and restoring folders beside it, in that order.
 */
#include "store/restore_leftovers.h"

#include "store/store.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace ambrel::service {

namespace fs = std::filesystem;

fs::path dataFolderPath(const fs::path &dataDir)
{
    // "/srv/data/" has an empty filename, so its parent "/srv/data" is taken; without this step
    // the name prefix and the sibling folder would both be wrong.
    fs::path path = fs::absolute(dataDir).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    return path;
}

std::vector<fs::path> restoringFolders(const fs::path &dataDir)
{
    const fs::path folder = dataFolderPath(dataDir);
    const std::string prefix = folder.filename().string() + std::string(kRestoringInfix);
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code, a parent folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const fs::directory_entry &entry : fs::directory_iterator(folder.parent_path(), error)) {
        std::error_code ignored;
        if (entry.path().filename().string().starts_with(prefix) && entry.is_directory(ignored))
            found.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the folder named in the error message
    // predictable.
    std::sort(found.begin(), found.end());
    return found;
}

void refuseInterruptedRestore(const fs::path &dataDir)
{
    const fs::path folder = dataFolderPath(dataDir);
    std::error_code error;
    // An existing journal ends the check, even when leftovers lie beside it.
    if (fs::exists(folder / Store::kFileName, error)) return;
    const fs::path partial = folder / (std::string(Store::kFileName) + ".partial");
    if (fs::exists(partial, error))
        throw InterruptedRestore(
            "The data folder holds " + partial.string() +
            ", left by a restore that did not finish, and no journal. Run restore-backup into " +
            folder.string() + " again, or delete that file to start a new, empty journal there.");
    const std::vector<fs::path> leftovers = restoringFolders(folder);
    if (!leftovers.empty())
        throw InterruptedRestore("A restore into " + folder.string() + " did not finish: it left " +
                                 leftovers.front().string() + ". Run restore-backup into " + folder.string() +
                                 " again, or delete that folder to start a new, empty "
                                 "journal there.");
}

} // namespace ambrel::service
