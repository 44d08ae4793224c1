// What the setting "configuredServices" holds, read as far as it can be. Its stored form is a
// byte value ({"$data": Base64}) of a compact JSON array of `Service` records; a value damaged
// at any layer (the value of another kind, its Base64, its JSON, one record) still gives every
// record that can be read, and says what could not be, so that the registry can keep the
// damaged value and never write over what it could not read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Service.h"
#include "runtime/JsonCoding.h"

namespace quillfern {

struct StoredServiceList {
  enum class Damage {
    none,     // absent, or a list every element of which is a record
    records,  // a list in the stored form, some elements of which are no record
    whole,    // the value itself is not in the stored form (its kind, Base64 or JSON)
  };

  std::vector<Service> services;  // the records that could be read, in stored order
  // With `records` damage: the elements that are no record, as stored. A list saved over this
  // value keeps them, so that no account is dropped for failing to read.
  std::vector<Json> unreadElements;
  Damage damage = Damage::none;
  // With damage: names what could not be read (the whole value, or the unread elements alone,
  // which outlive edits of the others), 16 hexadecimal digits.
  std::string fingerprint;

  bool damaged() const { return damage != Damage::none; }

  // `value` is the setting as stored; nullopt when absent.
  static StoredServiceList read(const std::optional<Json>& value);
  // The text of the list to store: `services` followed by the unread elements it must keep;
  // nullopt when a record cannot be encoded.
  std::optional<std::string> textFor(const std::vector<Service>& services) const;
};

}  // namespace quillfern
