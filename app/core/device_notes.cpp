#include "core/device_notes.h"

#include "core/formatting.h"

#include "core/api.h"
#include "core/json.h"
#include "core/trade_records.h"
#include "platform/app_directories.h"
#include "platform/plugin_registry.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ambrel {
namespace {

const QString kSignInFirst = QStringLiteral("Sign in to open your device notes.");
const QString kInvalidName = QStringLiteral("Invalid local file name.");
const QString kFolderFailed =
    QStringLiteral("Device files could not open. Check available storage and retry.");
const QString kNoSupportFolder = QStringLiteral("This computer gives the app no folder for its data.");
const QString kFolderNotCreated = QStringLiteral("The device notes folder could not be created.");

constexpr quint32 kRandomBound = 2147483647;
const QString kRecordSuffix = QStringLiteral(".json");

std::int64_t microsecondsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// yyyy-MM-ddTHH:mm:ss.ffffffZ in UTC; the microsecond digits are left out when all zero.
QString createdText(std::int64_t micros)
{
    const std::int64_t millis = micros / 1000;
    const std::int64_t rest = micros % 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC).toString("yyyy-MM-dd'T'HH:mm:ss.zzz");
    if (rest != 0) text += QString::number(rest).rightJustified(3, u'0');
    return text + u'Z';
}

// Anchored with \A...\z: a plain ^...$ would also accept a trailing newline.
bool isLocalFileName(const QString &name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[A-Za-z0-9_.-]{1,160}"));
    // "." and ".." pass the character rule but name the folder itself or its parent.
    return pattern.match(name).hasMatch() && name != u"." && name != u"..";
}

bool isUserId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[A-Za-z0-9_-]{1,100}"));
    return pattern.match(id).hasMatch();
}

QString pathIn(const QString &folder, const QString &name)
{
    if (!isLocalFileName(name)) throw ApiFailure(kInvalidName);
    return QDir(folder).filePath(name);
}

// --- Reading trade and note records. Kept together so a shared record reader can replace it.

QString textOf(const boost::json::value &value)
{
    switch (value.kind()) {
    case boost::json::kind::string:
        return toQString(value.get_string());
    case boost::json::kind::int64:
        return QString::number(value.get_int64());
    case boost::json::kind::uint64:
        return QString::number(value.get_uint64());
    default:
        return QString::fromStdString(toJsonText(value));
    }
}

QString textOf(const RecordValue &value)
{
    return value.is_string() || value.is_int64() || value.is_uint64() ? plainText(value)
                                                                      : textOf(toJsonValue(value));
}

// The value's text form, or none when it is absent or null.
template <class Object> std::optional<QString> textForm(const Object &record, boost::json::string_view key)
{
    const auto *value = record.if_contains(key);
    if (!value || value->is_null()) return std::nullopt;
    return textOf(*value);
}

// The text form, with an absent value written as the text null.
QString textOrNull(const boost::json::object &record, boost::json::string_view key)
{
    return textForm(record, key).value_or(QStringLiteral("null"));
}

// A trade value as the trade has it; null when the trade lacks the key.
boost::json::value copied(const boost::json::object &trade, boost::json::string_view key)
{
    const boost::json::value *value = trade.if_contains(key);
    return value ? *value : boost::json::value(nullptr);
}

boost::json::value copied(const RecordObject &trade, boost::json::string_view key)
{
    const RecordValue *value = trade.if_contains(key);
    return value ? toJsonValue(*value) : boost::json::value(nullptr);
}

bool isTrue(const boost::json::object &record, boost::json::string_view key)
{
    const boost::json::value *value = record.if_contains(key);
    return value && value->is_bool() && value->get_bool();
}

// --- Record files.

bool isVersion2(const boost::json::value *version)
{
    if (!version) return false;
    if (version->is_int64()) return version->get_int64() == 2;
    if (version->is_uint64()) return version->get_uint64() == 2;
    return version->is_double() && version->get_double() == 2.0;
}

// The record file name; a record without a text id cannot name one.
QString recordFileName(const boost::json::object &record)
{
    const boost::json::value *id = record.if_contains("id");
    if (!id || !id->is_string()) throw ApiFailure(kInvalidName);
    return toQString(id->get_string()) + kRecordSuffix;
}

std::optional<NoteRecord> readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    std::optional<boost::json::value> value = parseJson(file.readAll());
    if (!value || !value->is_object()) return std::nullopt;
    boost::json::object &record = value->get_object();
    const boost::json::value *id = record.if_contains("id");
    if (!isVersion2(record.if_contains("version")) || !id || !id->is_string()) return std::nullopt;
    return std::make_shared<const boost::json::object>(std::move(record));
}

bool isRecordFile(const QFileInfo &entry)
{
    const QString name = entry.fileName();
    return entry.isFile() && !entry.isSymLink() && name.endsWith(kRecordSuffix) && isLocalFileName(name);
}

// A record without "created" sorts as the text null, ahead of every dated record.
// Records with equal times keep the listing's order: the place in the listing
// breaks ties (std::stable_sort's buffer is deprecated under clang's C++20).
void sortNewestFirst(QList<NoteRecord> &records)
{
    struct Entry {
        QString created;
        qsizetype place;
        NoteRecord record;
    };
    std::vector<Entry> entries;
    entries.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        entries.push_back({textOrNull(*records[i], "created"), i, records[i]});
    std::sort(entries.begin(), entries.end(), [](const Entry &left, const Entry &right) {
        if (left.created != right.created) return left.created > right.created;
        return left.place < right.place;
    });
    for (qsizetype i = 0; i < records.size(); ++i)
        records[i] = std::move(entries[i].record);
}

// Every record of the folder, or none when the folder cannot be created or listed.
std::optional<QList<NoteRecord>> loadFolder(const QString &folder)
{
    if (!QDir().mkpath(folder)) return std::nullopt;
    const QDir dir(folder);
    if (!dir.isReadable()) return std::nullopt;
    QList<NoteRecord> records;
    const QDir::Filters filter = QDir::Files | QDir::Hidden | QDir::NoSymLinks;
    for (const QFileInfo &entry : dir.entryInfoList(filter, QDir::NoSort)) {
        if (!isRecordFile(entry)) continue;
        if (auto record = readRecord(entry.filePath())) records.append(std::move(*record));
    }
    sortNewestFirst(records);
    return records;
}

QString errnoText()
{
    return QString::fromStdString(std::generic_category().message(errno));
}

void writeAll(QFile &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size() || !file.flush()) throw PlatformError(file.errorString());
    if (::fsync(file.handle()) != 0) throw PlatformError(errnoText());
    file.close();
}

// Writes through {id}.{new id}.next and renames it over {id}.json, so a reader
// sees the old or the new record, never a part. A failure leaves the temporary file.
void writeRecordFile(const QString &folder, const boost::json::object &record)
{
    if (!QDir().mkpath(folder)) throw PlatformError(kFolderNotCreated);
    const QString name = recordFileName(record);
    const QString target = pathIn(folder, name);
    const QString temporary = pathIn(folder, name.chopped(kRecordSuffix.size()) + u'.' +
                                                 DeviceNotes::newId() + QStringLiteral(".next"));
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw PlatformError(file.errorString());
    writeAll(file, toJsonBytes(record));
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(temporary).toStdString(),
                            QFile::encodeName(target).toStdString(), error);
    if (error) throw PlatformError(QString::fromStdString(error.message()));
}

void deleteIfPresent(const QString &path)
{
    if (!QFileInfo::exists(path)) return;
    QFile file(path);
    if (!file.remove()) throw PlatformError(file.errorString());
}

// Deletes a draft's record and media files; false when the folder holds the
// note as saved (a save queued before the discard won), so nothing was deleted.
bool deleteDraftFiles(const QString &folder, const boost::json::object &record)
{
    const QString recordPath = pathIn(folder, recordFileName(record));
    const std::optional<NoteRecord> stored = readRecord(recordPath);
    if (stored && isTrue(**stored, "saved")) return false;
    const boost::json::value *media = record.if_contains("file");
    const std::optional<QString> mediaPath =
        media && media->is_string() ? std::optional(pathIn(folder, toQString(media->get_string())))
                                    : std::nullopt;
    deleteIfPresent(recordPath);
    if (mediaPath) deleteIfPresent(*mediaPath);
    return true;
}

} // namespace

DeviceNotes::DeviceNotes(QString folder, QObject *parent) : QObject(parent), folder_(std::move(folder))
{
}

QCoro::Task<QString> DeviceNotes::directory(QString baseAddress, QString userId)
{
    if (!isUserId(userId)) throw ApiFailure(kSignInFirst);
    const std::optional<QString> support =
        co_await PluginRegistry::shared().get<AppDirectories>().applicationSupport();
    if (!support) throw PlatformError(kNoSupportFolder);
    const QByteArray segment =
        baseAddress.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    co_return QDir(*support).filePath(
        QStringLiteral("DeviceData/%1/%2").arg(QString::fromLatin1(segment), userId));
}

QString DeviceNotes::newId()
{
    const quint32 n = QRandomGenerator::system()->bounded(kRandomBound);
    return QString::number(microsecondsNow()) + u'-' + QString::number(n);
}

template <class Object> QString DeviceNotes::tradeKey(const Object &trade)
{
    return ambrel::tradeKey(trade);
}

template <class Object> boost::json::object DeviceNotes::newNote(const Object &trade)
{
    boost::json::object note;
    note["id"] = newId().toStdString();
    note["trade"] = tradeKey(trade).toStdString();
    note["symbol"] = copied(trade, "symbol");
    note["account"] = copied(trade, "account_name");
    note["account_id"] = copied(trade, "account_id");
    note["position_id"] = copied(trade, "source_position_id");
    note["created"] = createdText(microsecondsNow()).toStdString();
    note["text"] = "";
    note["kind"] = "text";
    note["saved"] = false;
    return note;
}

QString DeviceNotes::file(const QString &name) const
{
    return pathIn(folder_, name);
}

template <class Object> QList<NoteRecord> DeviceNotes::forTrade(const Object &trade) const
{
    const QString key = tradeKey(trade);
    // An absent source position id is empty, so it links the trade to no position notes.
    const QString position = textForm(trade, "source_position_id").value_or(QString());
    const std::optional<QString> account = textForm(trade, "account_id");
    QList<NoteRecord> found;
    for (const NoteRecord &note : notes_) {
        const bool byKey = textForm(*note, "trade") == key;
        const bool byPosition = !position.isEmpty() && textForm(*note, "account_id") == account &&
                                textForm(*note, "position_id") == position;
        if (byKey || byPosition) found.append(note);
    }
    return found;
}

QCoro::Task<> DeviceNotes::save(boost::json::object record)
{
    record["version"] = 2;
    // The step is built outside any coroutine frame; it owns copies of what it writes.
    auto step = [folder = folder_, record = std::move(record)] { writeRecordFile(folder, record); };
    return reloadAfter(writes_.run(std::move(step)));
}

QCoro::Task<> DeviceNotes::reloadAfter(QCoro::Task<> write)
{
    const QPointer<DeviceNotes> self(this);
    co_await std::move(write);
    if (self) co_await refresh();
}

QCoro::Task<> DeviceNotes::refresh()
{
    const int reload = ++reloadCounter_;
    const QPointer<DeviceNotes> self(this);
    // Scanning from the event loop lets a reload that is superseded in the same turn skip its scan.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || !isCurrent(reload)) co_return;
    std::optional<QList<NoteRecord>> loaded = loadFolder(folder_);
    if (loaded) {
        notes_ = std::move(*loaded);
        error_.reset();
    } else {
        error_ = kFolderFailed;
    }
    Q_EMIT changed();
}

QCoro::Task<> DeviceNotes::discard(boost::json::object record)
{
    const QString folder = folder_;
    const QPointer<DeviceNotes> self(this);
    co_await writes_.settled();
    if (isTrue(record, "saved")) co_return;
    if (!deleteDraftFiles(folder, record)) co_return;
    if (self) co_await refresh();
}

void DeviceNotes::dispose()
{
    disposed_ = true;
    disconnect(this, &DeviceNotes::changed, nullptr, nullptr);
}

// Notes are made for and matched to journal records and to copies of them alike.
template QString DeviceNotes::tradeKey(const RecordObject &);
template QString DeviceNotes::tradeKey(const boost::json::object &);
template boost::json::object DeviceNotes::newNote(const RecordObject &);
template boost::json::object DeviceNotes::newNote(const boost::json::object &);
template QList<NoteRecord> DeviceNotes::forTrade(const RecordObject &) const;
template QList<NoteRecord> DeviceNotes::forTrade(const boost::json::object &) const;

} // namespace ambrel
