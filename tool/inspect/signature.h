// The signer of a signed Windows executable, read from its Authenticode
// signature (a PKCS#7 SignedData in DER) without checking it: inspect tells
// who signed, osslsigncode verify whether the signature holds.
#ifndef BINDLET_TOOL_INSPECT_SIGNATURE_H
#define BINDLET_TOOL_INSPECT_SIGNATURE_H

#include <string>

// The subject of the certificate that signed pkcs7, as "CN=..., O=..."
// (common name, organisation, unit, locality, state, country, in the
// certificate's order). Returns "" when the signature cannot be read or
// holds no certificate of its signer.
std::string signer_of(const std::string &pkcs7);

#endif
