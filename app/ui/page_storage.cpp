/*
 * Ties a page's view state to its host widget's lifetime by making the store a child of it.
 */
#include "ui/page_storage.h"

#include "ui/scope.h"

#include <QWidget>

namespace ambrel {

PageStorage::PageStorage(QWidget &host) : QObject(&host)
{
}

PageStorage *PageStorage::of(const QWidget *context)
{
    return findScope<PageStorage>(context);
}

} // namespace ambrel
