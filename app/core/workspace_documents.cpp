/*
 * Checks and copies the three answers into locals, then swaps them in together. Changes to the
 * held state only raise a flag, so several of them before a flush() reach listeners as one
 * changed() signal.
 */
#include "core/workspace_documents.h"

#include "core/format_settings.h"

#include <boost/json/array.hpp>

namespace ambrel {
namespace {

std::vector<boost::json::object> copiesOf(const JsonDocument &list)
{
    // One element that is not an object fails the whole list instead of being skipped; an empty
    // list gives an empty vector.
    if (!list->is_array()) throw JsonShapeError("the documents answer is not a list");
    std::vector<boost::json::object> records;
    for (const auto &item : list->get_array()) {
        if (!item.is_object()) throw JsonShapeError("a document record is not an object");
        records.push_back(item.get_object());
    }
    return records;
}

// The display preferences of a display record, or the defaults without one.
boost::json::object preferencesOf(const std::optional<boost::json::object> &display)
{
    if (display) {
        // A record without a "document" key falls through to the defaults, but a null one is
        // present and not an object, so it throws.
        if (const auto *document = display->if_contains("document")) {
            if (!document->is_object()) throw JsonShapeError("the display preferences are not an object");
            return document->get_object();
        }
    }
    return {{"density", "compact"}, {"date_format", "MMM d, yyyy"}, {"group_numbers", true}};
}

} // namespace

WorkspaceDocuments::WorkspaceDocuments(QObject *parent) : QObject(parent)
{
}

boost::json::object WorkspaceDocuments::preferences() const
{
    return preferencesOf(display_);
}

void WorkspaceDocuments::apply(const JsonDocument &playbooks, const JsonDocument &views,
                               const JsonDocument &preferences)
{
    auto playbookRecords = copiesOf(playbooks);
    auto viewRecords = copiesOf(views);
    std::optional<boost::json::object> display;
    // The first "display" record wins and later ones are ignored.
    for (auto &record : copiesOf(preferences)) {
        const auto *key = record.if_contains("document_key");
        if (key && key->is_string() && key->get_string() == "display") {
            display = std::move(record);
            break;
        }
    }
    // Read before anything is replaced, so an answer that fails here leaves no part applied.
    const boost::json::object settings = preferencesOf(display);
    // Comes ahead of the comparison, so the formatting is set again even when the documents are
    // unchanged.
    FormatSettings::setFromDisplayDocument(settings);
    // A reload that brings the held documents again changes nothing a screen shows.
    if (loaded_ && playbookRecords == playbooks_ && viewRecords == views_ && display == display_) return;
    playbooks_ = std::move(playbookRecords);
    views_ = std::move(viewRecords);
    display_ = std::move(display);
    loaded_ = true;
    dirty_ = true;
}

void WorkspaceDocuments::setNotLoaded()
{
    // The held documents stay; with loaded_ false, the next apply() counts as a change even if it
    // brings equal ones.
    if (!loaded_) return;
    loaded_ = false;
    dirty_ = true;
}

void WorkspaceDocuments::reset()
{
    FormatSettings::reset();
    if (!loaded_ && playbooks_.empty() && views_.empty() && !display_) return;
    playbooks_.clear();
    views_.clear();
    display_.reset();
    loaded_ = false;
    dirty_ = true;
}

void WorkspaceDocuments::flush()
{
    if (!dirty_) return;
    // Cleared before the signal, so a change made by a directly connected slot stays flagged for
    // the next flush().
    dirty_ = false;
    Q_EMIT changed();
}

} // namespace ambrel
