// The ui layer calling a function of the shell (the workspace's menu style), declared by hand since
// no shell header is reachable from ui: the layer must fail to link.
#include <QWidget>

namespace ambrel {

struct WorkspaceMenuStyle;
void applyMenuStyle(QWidget &popup, const WorkspaceMenuStyle &style);

void styleLikeTheShell(QWidget &popup, const WorkspaceMenuStyle &style)
{
    applyMenuStyle(popup, style);
}

} // namespace ambrel
