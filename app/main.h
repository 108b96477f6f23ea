#pragma once

class QWidget;

namespace ambrel {

// The App library's entry: builds the app's objects and shows its root view
// inside the host's view. The host calls it once its plugins are registered.
void main(QWidget &view);

} // namespace ambrel
