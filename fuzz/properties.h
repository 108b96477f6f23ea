#pragma once

#include <QByteArrayView>
#include <QString>

// The properties the fuzz harnesses check, one per reader of outside input. The
// harnesses abort when one fails; the test suite replays the inputs in
// fuzz/regressions/<harness> through the same checks. Each returns why the
// property does not hold for the input, or an empty text when it holds.
namespace ambrel::fuzz {

// The event-stream line reader fed in chunks of every size gives what a reading
// of the whole text line by line gives (first byte: longest line, second: stop
// after that many payloads, the rest: the body; the chunk sizes come from the bytes).
QString checkEventLines(QByteArrayView input);

// A parsed JSON answer written by toJsonText parses back to the same value, and the
// answer decoder fed the text in pieces of any size reads what a whole reading reads.
QString checkJsonRoundTrip(QByteArrayView input);

// The failure text of any answer body follows the rules and is never blank.
QString checkFailureText(QByteArrayView input);

// A time that reads is written in the form that reads back to the same instant.
QString checkIsoTime(QByteArrayView input);

// readNumber of the text agrees with a correctly rounded reading; a JSON
// number's own text reads back to the same number.
QString checkReadNumber(QByteArrayView input);

// The device-note folder loader on hostile record files: it loads exactly the
// plain record files it should, in order, and never reads or changes anything
// outside the folder. `sandbox` is an empty folder the check may fill and empty.
QString checkDeviceNotes(QByteArrayView input, const QString &sandbox);

// The TradingView order-history reader either names the file as another kind or gives fills that
// are whole (positive quantity and price, an id and a symbol), with each row noted at most once and
// no row of another width than the header's a fill or a skipped row; and
// first-in first-out matching of each symbol's fills keeps the bought minus sold quantity as the open
// remainder.
QString checkTradingViewCsv(QByteArrayView input);

// The MT5 report reader either names the file as another kind or gives positions with distinct ids,
// positive volumes and rows inside the report.
QString checkMt5Report(QByteArrayView input);

// The app's reading of a picked MT5 report: UTF-16 after a byte-order mark keeps every code
// unit, other bytes read only when they are strict UTF-8 without a zero byte, one leading
// mark dropped, and each failure is one of the reader's own texts; the text sent on is
// UTF-8 that differs from the report only where a lone surrogate became U+FFFD.
QString checkReportFile(QByteArrayView input);

// The market watch list, typed or pasted (the input as UTF-8) and read back from its file (the
// input as the file's bytes, in `sandbox`): the pieces are whole symbols without separators,
// each named once whatever its case, read again to the same list; the check and the file
// reading take exactly the lists of 1 to 8 broker symbols, the file only when it is small,
// strict UTF-8.
QString checkWatchlist(QByteArrayView input, const QString &sandbox);

// The Google sign-in's authorize address as the service hands it out (first byte: which service
// host, the rest: the address as UTF-8): an address taken goes to the service's own page over
// https with one well-formed state, and is taken again when written out; the address of that
// form built from the input's bytes is always taken.
QString checkAuthorizeAddress(QByteArrayView input);

// The answer body inflater: the input as a body and the input gzipped by the service, each fed
// whole and in pieces of 0 to 8 bytes, give the same text and verdict either way, and the
// gzipped input inflates back to the input.
QString checkGzipPieces(QByteArrayView input);

} // namespace ambrel::fuzz
