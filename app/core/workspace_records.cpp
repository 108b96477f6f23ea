/*
 * Reads single fields out of a document record without changing it. The playbook readers go
 * through documentFields(), so a record with no "document" object reads as a playbook that is not
 * archived and has no tags or checklist.
 */
#include "core/workspace_records.h"

#include "core/formatting.h"
#include "core/trade_records.h"

#include <boost/json/value.hpp>

namespace ambrel {

std::optional<std::int64_t> documentRevision(const boost::json::object &record)
{
    const boost::json::value *value = recordValue(record, "revision");
    if (!value || !value->is_number()) return std::nullopt;
    boost::system::error_code failure;
    // Converts only exact values: 3.0 gives 3, while 3.5 or a number beyond the 64-bit signed
    // range sets `failure`.
    const auto revision = value->to_number<std::int64_t>(failure);
    if (failure) return std::nullopt;
    return revision;
}

std::optional<QString> documentKeyOf(const boost::json::object &record)
{
    return recordText(record, "document_key");
}

const boost::json::object &documentFields(const boost::json::object &record)
{
    return orEmpty(recordObject(record, "document"));
}

bool isArchivedPlaybook(const boost::json::object &record)
{
    return recordIsTrue(documentFields(record), "archived");
}

QStringList playbookTags(const boost::json::object &record)
{
    return recordTexts(documentFields(record), "tags");
}

std::vector<boost::json::object> playbookChecklist(const boost::json::object &record)
{
    return records(valueOrNull(documentFields(record), "checklist"));
}

std::size_t playbookChecklistCount(const boost::json::object &record)
{
    // Counts elements of any type, so [{"id": "a"}, "b"] gives 2 here but one item from
    // playbookChecklist().
    const boost::json::value *list = recordValue(documentFields(record), "checklist");
    return list && list->is_array() ? list->get_array().size() : 0;
}

} // namespace ambrel
