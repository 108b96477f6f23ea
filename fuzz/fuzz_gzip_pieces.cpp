/*
 * Feeds fuzzer input to checkGzipPieces and aborts when it reports a failure.
 */
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ambrel::fuzz::require(ambrel::fuzz::checkGzipPieces(ambrel::fuzz::bytes(data, size)));
    return 0;
}
