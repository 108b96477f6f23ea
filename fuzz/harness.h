#pragma once

#include "properties.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every libFuzzer harness here shares: the input as bytes, and a failed
// property turned into a crash that libFuzzer keeps as a finding.
namespace ambrel::fuzz {

inline QByteArrayView bytes(const uint8_t *data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

inline void require(const QString &failure)
{
    if (failure.isEmpty()) return;
    std::fprintf(stderr, "property failed: %s\n", failure.toUtf8().constData());
    std::abort();
}

} // namespace ambrel::fuzz
