#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::persistence {

// The secret fields of saved connections (a record's `password`, its tunnel's
// `password` and `passphrase`) live in the desktop keyring, reached through
// the Secret Service on the session bus, never in the connections file.
//
// An entry is keyed by the connections file it belongs to (`store`: that
// file's absolute path), the record's `id` and the field's name, so separate
// data directories (parallel tests, a private --data-dir) never read, replace
// or remove each other's entries.
//
// One SecretStore serves one load or one save. The Secret Service is asked
// for at most once per object, the first failure ends every later call at
// once, and all calls share one deadline: these run on the window's thread,
// so a keyring that never answers must hold the window for a bounded time.
class SecretStore {
 public:
  explicit SecretStore(std::string store);
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Gives every empty secret field of `list` (an empty `password`, a null or
  // empty tunnel `password` or `passphrase`) the value the keyring holds for
  // it, if any. A field that already has a value keeps it. When the keyring
  // cannot be searched, `list` is unchanged and the reason is returned; when
  // it withholds the secret of a field's entry (an item that stays locked),
  // that field stays empty, the others are filled, and the call fails as
  // well: the empty field is unknown, not cleared. The keyring is not asked
  // at all when no field is empty.
  Status fill(std::vector<models::ConnectionConfig>& list);

  // Stores every non-empty secret field of `list` whose entry does not hold
  // that value yet.
  Status put(const std::vector<models::ConnectionConfig>& list);

  // Removes the entries of this store that `list` does not hold: fields that
  // are empty there, and every field of a record no longer in it. With
  // `keep_empty_fields`, a record still in the list keeps its entries: its
  // empty fields mean "never read", not "cleared". An entry whose secret the
  // keyring withheld in this search is never removed. With
  // `keep_missing_records`, the entries of records not in `list` stay.
  Status remove_stale(const std::vector<models::ConnectionConfig>& list, bool keep_empty_fields,
                      bool keep_missing_records = false);

  // True once the Secret Service itself could not be reached (as opposed to
  // an operation of a reachable one failing).
  bool unreachable() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when the record has a non-empty secret field.
bool has_secret(const models::ConnectionConfig& config);

// The record as the connections file holds it: `password` "", the tunnel's
// `password` and `passphrase` null.
models::ConnectionConfig without_secrets(const models::ConnectionConfig& config);

}  // namespace dovra::persistence
