#include "harness.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> sandbox;

} // namespace

// The store's reload runs on an event loop; the folders live in one throwaway sandbox.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    sandbox = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ambrel::fuzz::require(ambrel::fuzz::checkDeviceNotes(ambrel::fuzz::bytes(data, size), sandbox->path()));
    return 0;
}
