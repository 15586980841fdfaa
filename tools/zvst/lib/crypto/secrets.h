/* SPDX-License-Identifier: Apache-2.0 */
// Passphrases and other secrets the tool holds for a moment: where they come
// from (--passin sources, the terminal) and a buffer that wipes itself.
#ifndef ZVST_LIB_CRYPTO_SECRETS_H
#define ZVST_LIB_CRYPTO_SECRETS_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zvst {

// Bytes of a secret (a passphrase, a PIN, a key file's contents). The buffer
// is wiped with OPENSSL_cleanse when the secret is destroyed and whenever it
// grows, so no copy is left behind in freed memory. Never printed or traced.
class Secret {
 public:
  Secret() = default;
  Secret(const char *data, size_t size);
  ~Secret();
  Secret(Secret &&other) noexcept;
  Secret &operator=(Secret &&other) noexcept;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;

  void Append(const char *data, size_t size);
  void Append(char c) { Append(&c, 1); }
  // Drops the bytes from size on, wiping them.
  void Truncate(size_t size);

  // Always a NUL-terminated string, "" when empty.
  const char *data() const { return data_ ? data_.get() : ""; }
  // The bytes to fill in place; nullptr until something is appended.
  char *data() { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  void Reserve(size_t capacity);
  void Wipe();

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The passphrase named by an OpenSSL-style source:
//   pass:TEXT  the text itself (visible to other users in the process list)
//   env:VAR    the value of the environment variable VAR
//   file:PATH  the first line of the file PATH
//   fd:N       the first line read from file descriptor N
//   stdin      the first line of standard input
// The line's end (\n or \r\n) is not part of the passphrase. An unknown form,
// a missing variable or an unreadable file is an error naming option
// (--passin, or --passout where a new key's passphrase is read).
Secret ReadPassSource(const std::string &source, const std::string &option = "--passin");
// Whether a --passin source reads standard input: "stdin" and "fd:0".
bool PassSourceReadsStdin(const std::string &source);

// Asks for a secret on the terminal (/dev/tty) with echo off, so it works
// when standard input and output are redirected. prompt is shown followed by
// ": " ("Passphrase for key.pem"). A usage error when there is no terminal.
Secret PromptSecret(const std::string &prompt);

}  // namespace zvst

#endif  // ZVST_LIB_CRYPTO_SECRETS_H
