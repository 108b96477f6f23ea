#include "ui/page_factory.h"

#include <array>
#include <stdexcept>
#include <string>

namespace ambrel {
namespace {

using Factories = std::array<PageFactory, static_cast<std::size_t>(SharedPage::accountMenu) + 1>;

// Filled while the library's statics are set up, so it is made on first use, whatever the order.
Factories &factories()
{
    static Factories table;
    return table;
}

} // namespace

void setPageFactory(SharedPage page, PageFactory factory)
{
    factories().at(static_cast<std::size_t>(page)) = std::move(factory);
}

QWidget *makePage(SharedPage page, JournalController &controller, QWidget *parent)
{
    const PageFactory &factory = factories().at(static_cast<std::size_t>(page));
    if (!factory)
        throw std::logic_error("no factory is set for shared page " + std::to_string(static_cast<int>(page)));
    return factory(controller, parent);
}

} // namespace ambrel
