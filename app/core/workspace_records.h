#pragma once

#include <boost/json/object.hpp>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ambrel {

// Read views over the workspace's document records as GET /workspace/documents/{kind} lists them:
// {"id", "document_key", "revision", "document": {...}}. Valid while the record is held.

// The record's "revision" when it is a whole number; none when absent, null, a text or a fraction,
// so a save never claims a revision the service did not send.
std::optional<std::int64_t> documentRevision(const boost::json::object &record);
// The record's "document_key" in text form; none when absent or null, so a save under it never
// goes to an empty key.
std::optional<QString> documentKeyOf(const boost::json::object &record);
// The user's own "document" object, or an empty object when the record has none.
const boost::json::object &documentFields(const boost::json::object &record);

// --- Playbooks (kind "playbook"): "name", "description", "entry_prompt", "lesson_prompt", "tags",
// "checklist" of {"id", "text"} items, and "archived".

// "archived" is exactly true; any other value keeps the playbook listed.
bool isArchivedPlaybook(const boost::json::object &record);
// The text forms of the document's "tags"; empty when there is no list.
QStringList playbookTags(const boost::json::object &record);
// Copies of the checklist's items, other elements skipped.
std::vector<boost::json::object> playbookChecklist(const boost::json::object &record);
// Every element of the checklist list, as its card counts them; 0 when there is no list.
std::size_t playbookChecklistCount(const boost::json::object &record);

} // namespace ambrel
