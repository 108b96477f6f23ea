#pragma once

#include <string>

namespace ambrel::test {

// A fresh P-256 private key in the PEM form of an exchange's key file ("BEGIN EC PRIVATE KEY").
std::string newEcPrivateKeyPem();

} // namespace ambrel::test
