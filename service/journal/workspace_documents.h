#pragma once

#include "common/clock.h"
#include "store/store.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

inline constexpr std::string_view kDocumentChanged =
    "This document was changed elsewhere. Reload it and try again.";
inline constexpr std::size_t kMaxDocumentKeyLength = 120;

// The expected revision of a save is not the stored one.
class DocumentConflict : public std::runtime_error {
public:
    DocumentConflict() : std::runtime_error(std::string(kDocumentChanged)) {}
};

// "playbook", "view", "preferences" or "session".
bool isDocumentKind(std::string_view kind);
// 1 to 120 characters of letters, digits, "_", "." and "-".
bool isDocumentKey(std::string_view key);

// {"id", "kind", "document_key", "revision", "document", "updated_at"} records of one kind, oldest first.
boost::json::array listDocuments(Store &store, const std::string &userId, std::string_view kind);
std::optional<boost::json::object> findDocument(Store &store, const std::string &userId,
                                                std::string_view kind, std::string_view key);

// Stores the document under the next revision (1 for a new one) and returns its record. An expected
// revision other than the stored one (0 for none) throws DocumentConflict.
boost::json::object saveDocument(Store &store, const std::string &userId, std::string_view kind,
                                 std::string_view key, const boost::json::object &document,
                                 std::optional<std::int64_t> expectedRevision,
                                 Clock::time_point now = Clock::now());
// The same inside a transaction the caller holds.
boost::json::object saveDocument(Store::Locked &db, const std::string &userId, std::string_view kind,
                                 std::string_view key, const boost::json::object &document,
                                 std::optional<std::int64_t> expectedRevision, Clock::time_point now);

} // namespace ambrel::service
