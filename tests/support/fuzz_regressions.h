#pragma once

#include <QString>

namespace ambrel::test {

// One `_data()` row, in the column "input" (QByteArray), per kept input of a
// fuzz harness (those it starts from and those it once failed on): the files of
// fuzz/regressions/<harness>.
void addFuzzRegressionRows(const QString &harness);

} // namespace ambrel::test
