#include "support/fuzz_regressions.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace ambrel::test {

void addFuzzRegressionRows(const QString &harness)
{
    QTest::addColumn<QByteArray>("input");
    const QDir folder(QStringLiteral(AMBREL_FUZZ_REGRESSIONS) + u'/' + harness);
    const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::Name);
    // A harness without kept inputs would make the replay pass without checking anything.
    if (files.isEmpty()) qFatal("no fuzz regression inputs in %s", qPrintable(folder.path()));
    for (const QFileInfo &file : files) {
        QFile input(file.filePath());
        if (!input.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(file.filePath()));
        QTest::newRow(qPrintable(file.fileName())) << input.readAll();
    }
}

} // namespace ambrel::test
