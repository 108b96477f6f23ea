#pragma once

#include <QString>

namespace ambrel::test {

// One `_data()` row, in the column "input" (QByteArray), per input a fuzz
// harness once failed on: the files of fuzz/regressions/<harness>.
void addFuzzRegressionRows(const QString &harness);

} // namespace ambrel::test
