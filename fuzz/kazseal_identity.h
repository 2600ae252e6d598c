// A signing key and certificate made once per fuzz process, as files kazseal can be given.
#pragma once

#include <string>

namespace fuzz {

// Paths of a PKCS#1 PEM RSA key and of a self-signed DER certificate for it.
const std::string& signingKeyPath();
const std::string& signingCertPath();

}  // namespace fuzz
