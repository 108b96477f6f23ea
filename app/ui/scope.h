#pragma once

#include <QWidget>

namespace ambrel {

// The nearest scope of type T above `widget`: a scope is a QObject attached as a
// direct child of the widget it covers, and it covers that widget and everything
// below it. None when no ancestor carries one.
template <typename T> T *findScope(const QWidget *widget)
{
    for (const QWidget *level = widget; level; level = level->parentWidget()) {
        if (auto *scope = level->findChild<T *>(QString(), Qt::FindDirectChildrenOnly)) return scope;
    }
    return nullptr;
}

} // namespace ambrel
