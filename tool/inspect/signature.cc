// DER read field by field, every length checked against what holds it: the
// signer's issuer and serial number from its SignerInfo, and the subject of
// the certificate among the signature's that has the same two.
#include "inspect/signature.h"

#include <stddef.h>

#include <vector>

namespace {

// One DER field: its tag, where its contents lie, and where it ends.
struct der_field {
  unsigned char tag = 0;
  size_t start = 0, content = 0, end = 0;
};

// The field at at in data, not past limit. Returns false when it does not
// fit (or is of a length that DER does not use).
bool read_field(const std::string &data, size_t at, size_t limit, der_field *f) {
  if (limit > data.size() || at + 2 > limit) return false;
  f->start = at;
  f->tag = static_cast<unsigned char>(data[at]);
  unsigned char first = static_cast<unsigned char>(data[at + 1]);
  size_t length = first, header = 2;
  if (first & 0x80) {
    size_t bytes = first & 0x7f;
    if (bytes == 0 || bytes > 4 || at + 2 + bytes > limit) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) {
      length = length << 8 | static_cast<unsigned char>(data[at + 2 + i]);
    }
    header += bytes;
  }
  if (length > limit - at - header) return false;
  f->content = at + header;
  f->end = f->content + length;
  return true;
}

// The fields inside f, in order; false when one does not fit.
bool children(const std::string &data, const der_field &f, std::vector<der_field> *out) {
  out->clear();
  for (size_t at = f.content; at < f.end;) {
    der_field c;
    if (!read_field(data, at, f.end, &c)) return false;
    out->push_back(c);
    at = c.end;
  }
  return true;
}

std::string bytes_of(const std::string &data, const der_field &f) {
  return data.substr(f.start, f.end - f.start);
}

// The attributes of a Name that people know by a short name.
const std::pair<const char *, const char *> attribute_names[] = {
    {"\x55\x04\x03", "CN"}, {"\x55\x04\x0a", "O"},  {"\x55\x04\x0b", "OU"},
    {"\x55\x04\x07", "L"},  {"\x55\x04\x08", "ST"}, {"\x55\x04\x06", "C"}};

// A Name (SEQUENCE OF SET OF {OID, string}) as "CN=..., O=...".
std::string name_text(const std::string &data, const der_field &name) {
  std::string out;
  std::vector<der_field> sets, pairs, parts;
  if (!children(data, name, &sets)) return "";
  for (const der_field &set : sets) {
    if (!children(data, set, &pairs)) return "";
    for (const der_field &pair : pairs) {
      if (!children(data, pair, &parts) || parts.size() != 2 || parts[0].tag != 0x06) return "";
      std::string oid = data.substr(parts[0].content, parts[0].end - parts[0].content);
      // UTF8String, PrintableString, IA5String: their bytes are the text.
      unsigned char type = parts[1].tag;
      if (type != 0x0c && type != 0x13 && type != 0x16) continue;
      for (const auto &a : attribute_names) {
        if (oid != a.first) continue;
        out += (out.empty() ? "" : ", ") + std::string(a.second) + "=" +
               data.substr(parts[1].content, parts[1].end - parts[1].content);
      }
    }
  }
  return out;
}

}  // namespace

std::string signer_of(const std::string &d) {
  // ContentInfo { OID, [0] { SignedData } }
  der_field info, signed_data;
  std::vector<der_field> f, sd;
  if (!read_field(d, 0, d.size(), &info) || !children(d, info, &f) || f.size() < 2 ||
      f[1].tag != 0xa0 || !read_field(d, f[1].content, f[1].end, &signed_data) ||
      !children(d, signed_data, &sd))
    return "";
  // SignedData { version, digests, content, [0] certificates, [1] crls, signerInfos }
  const der_field *certificates = nullptr;
  for (const der_field &field : sd) {
    if (field.tag == 0xa0) certificates = &field;
  }
  if (certificates == nullptr || sd.empty() || sd.back().tag != 0x31) return "";
  std::vector<der_field> signers, signer, certs;
  if (!children(d, sd.back(), &signers) || signers.empty() || !children(d, signers[0], &signer) ||
      signer.size() < 2)
    return "";
  // SignerInfo { version, issuerAndSerialNumber { issuer, serial }, ... }
  std::vector<der_field> issuer_serial;
  if (!children(d, signer[1], &issuer_serial) || issuer_serial.size() != 2) return "";
  std::string issuer = bytes_of(d, issuer_serial[0]), serial = bytes_of(d, issuer_serial[1]);
  if (!children(d, *certificates, &certs)) return "";
  for (const der_field &cert : certs) {
    // Certificate { tbsCertificate { [0] version, serial, algorithm, issuer,
    // validity, subject, ... }, ... }
    std::vector<der_field> c, tbs;
    if (!children(d, cert, &c) || c.empty() || !children(d, c[0], &tbs)) continue;
    size_t i = !tbs.empty() && tbs[0].tag == 0xa0 ? 1 : 0;
    if (tbs.size() < i + 5) continue;
    if (bytes_of(d, tbs[i]) == serial && bytes_of(d, tbs[i + 2]) == issuer) {
      return name_text(d, tbs[i + 4]);
    }
  }
  return "";
}
