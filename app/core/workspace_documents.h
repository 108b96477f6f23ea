#pragma once

#include "core/api.h"
#include "core/json.h"

#include <boost/json/object.hpp>

#include <QObject>

#include <optional>
#include <vector>

namespace ambrel {

// The workspace part of the app-state controller: the signed-in user's saved playbooks, views and
// display preferences. It emits changed() when they changed, at the controller's next notification.
class WorkspaceDocuments : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceDocuments(QObject *parent = nullptr);

    const std::vector<boost::json::object> &playbooks() const { return playbooks_; }
    const std::vector<boost::json::object> &views() const { return views_; }
    const std::optional<boost::json::object> &display() const { return display_; }
    bool loaded() const { return loaded_; }
    // The display preferences of the display document, or the defaults without one.
    boost::json::object preferences() const;

    // ---- changed by the controller only
    // Takes the three document lists and applies the display preferences to the app's formatting.
    // An answer of the wrong shape fails with JsonShapeError and applies nothing.
    void apply(const JsonDocument &playbooks, const JsonDocument &views, const JsonDocument &preferences);
    void setNotLoaded();
    // Back to the signed-out state, the formatting included.
    void reset();
    // Emits changed() when something changed since the last call.
    void flush();

Q_SIGNALS:
    void changed();

private:
    std::vector<boost::json::object> playbooks_;
    std::vector<boost::json::object> views_;
    std::optional<boost::json::object> display_;
    bool loaded_ = false;
    bool dirty_ = false;
};

} // namespace ambrel
