#pragma once

class QWidget;

namespace ambrel {

// The App library's entry: builds the service client, the saved-sign-in store,
// both terminal runners and the app-state controller, then shows the root view
// inside the host's view. The host calls it once its plugins are registered.
// Throws ApiFailure when the built-in service address is not a secure origin.
void main(QWidget &view);

} // namespace ambrel
