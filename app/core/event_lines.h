#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace ambrel {

// Splits a server-sent event body into lines as it arrives, across reads:
// strict UTF-8, lines ending at LF, CR LF or CR. Hands on the rest of each
// "data: " line of at most `maxUnits` UTF-16 units (prefix included); longer
// lines are skipped without being kept whole in memory.
class EventLineReader {
public:
    explicit EventLineReader(qsizetype maxUnits) : maxUnits_(maxUnits) {}

    // `onData` gets each usable payload and answers whether to go on.
    // Returns false when the bytes are not UTF-8 or `onData` said stop.
    bool feed(QByteArrayView bytes, const std::function<bool(const QByteArray &payload)> &onData);

    // At the end of the body: hands on the text after the last line end as a line of
    // its own. Returns false when the bytes were not UTF-8 or `onData` said stop.
    bool finish(const std::function<bool(const QByteArray &payload)> &onData);

    // True unless the bytes so far end inside a multi-byte character.
    bool atCharacterBoundary() const { return pending_ == 0; }
    bool invalid() const { return invalid_; }

private:
    bool validate(unsigned char byte);
    bool endLine(const std::function<bool(const QByteArray &)> &onData);

    qsizetype maxUnits_;
    QByteArray line_;
    qsizetype lineUnits_ = 0;
    bool lineTooLong_ = false;
    bool afterCr_ = false;
    bool invalid_ = false;
    int pending_ = 0;
    unsigned char low_ = 0x80, high_ = 0xBF;
};

} // namespace ambrel
