#include "harness.h"

#include <QTemporaryDir>

#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> sandbox;

} // namespace

// The list file is written anew for every input, in one throwaway folder.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sandbox = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ambrel::fuzz::require(ambrel::fuzz::checkWatchlist(ambrel::fuzz::bytes(data, size), sandbox->path()));
    return 0;
}
