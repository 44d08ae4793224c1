#include "platform/LibsecretStore.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace quillfern::platform {
namespace {

// The attribute that libsecret uses to tie an item to its schema.
constexpr const char* kSchemaAttribute = "xdg:schema";

// libsecret's synchronous calls each spin a private main context; one at a time keeps them
// from interleaving on the shared connection.
std::mutex& callMutex() {
  static std::mutex mutex;
  return mutex;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ObjectFree {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Service = std::unique_ptr<SecretService, ObjectFree>;
using Hash = std::unique_ptr<GHashTable, HashFree>;

// The bus itself says that nobody owns the service's name and no service file can start it:
// the desktop has no Secret Service at all, which no retry will change.
bool isNoService(const GError* error) {
  return error != nullptr && error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
          error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

SecretError classify(const GError* error) {
  if (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
    return SecretError::locked;
  if (isNoService(error)) return SecretError::noService;
  return SecretError::failed;
}

std::expected<Service, SecretError> openService() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (service == nullptr) {
    // Anything else (no bus, no reply in time, a service that failed to start) may pass.
    return std::unexpected(isNoService(error.get()) ? SecretError::noService
                                                    : SecretError::unavailable);
  }
  return Service(service);
}

// Runs `call` on the process's service. libsecret hands out one service for the process and
// keeps it, bound to the keyring that answered first: once that keyring has ended (killed,
// restarted), every call on it fails for good, though a keyring may be answering again. So a
// call that fails for any reason but a lock is tried once more on a fresh service. A locked
// keyring answers, and its lock is no fault of the connection.
template <class Call>
auto onService(Call&& call) -> decltype(call(static_cast<SecretService*>(nullptr))) {
  for (int attempt = 0;; ++attempt) {
    auto service = openService();
    // A fresh service that cannot be had: the keyring is away, and another try says the same.
    if (!service) return std::unexpected(service.error());
    auto result = call(service->get());
    if (result || result.error() == SecretError::locked || attempt > 0) return result;
    secret_service_disconnect();
  }
}

Hash toHash(const SecretAttributes& attributes, const std::string& schema) {
  Hash hash(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  for (const auto& [k, v] : attributes)
    g_hash_table_insert(hash.get(), g_strdup(k.c_str()), g_strdup(v.c_str()));
  g_hash_table_insert(hash.get(), g_strdup(kSchemaAttribute), g_strdup(schema.c_str()));
  return hash;
}

SecretAttributes fromHash(GHashTable* hash) {
  SecretAttributes out;
  GHashTableIter it;
  gpointer key;
  gpointer value;
  g_hash_table_iter_init(&it, hash);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    std::string k(static_cast<const char*>(key));
    if (k == kSchemaAttribute) continue;
    out.emplace(std::move(k), static_cast<const char*>(value));
  }
  return out;
}

struct FoundItems {
  GList* list = nullptr;
  ~FoundItems() { g_list_free_full(list, g_object_unref); }
};

std::expected<void, SecretError> searchItems(SecretService* service, GHashTable* query,
                                             FoundItems& found) {
  GError* raw = nullptr;
  found.list = secret_service_search_sync(
      service, nullptr, query,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) return std::unexpected(classify(error.get()));
  return {};
}

}  // namespace

LibsecretStore::LibsecretStore(std::string schemaName) : schemaName_(std::move(schemaName)) {}

LibsecretStore::~LibsecretStore() = default;

std::expected<void, SecretError> LibsecretStore::store(const SecretAttributes& attributes,
                                                       std::string_view label,
                                                       const Bytes& secret) {
  std::lock_guard lock(callMutex());
  const std::string labelText(label);
  return onService([&](SecretService* service) -> std::expected<void, SecretError> {
    Hash hash = toHash(attributes, schemaName_);
    std::unique_ptr<SecretValue, ValueFree> value(
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream"));
    // The service's own replace matches any item whose attributes include these, so storing
    // the key item (service alone) would replace a token item: remove the exact item, then
    // create without replacing.
    GError* raw = nullptr;
    std::unique_ptr<SecretCollection, ObjectFree> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!collection) return std::unexpected(classify(error.get()));
    FoundItems found;
    if (auto r = searchItems(service, hash.get(), found); !r) return std::unexpected(r.error());
    for (GList* node = found.list; node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      Hash attrs(secret_item_get_attributes(item));
      if (fromHash(attrs.get()) != attributes) continue;
      raw = nullptr;
      const gboolean removed = secret_item_delete_sync(item, nullptr, &raw);
      error.reset(raw);
      if (!removed) return std::unexpected(classify(error.get()));
    }
    raw = nullptr;
    std::unique_ptr<SecretItem, ObjectFree> created(
        secret_item_create_sync(collection.get(), nullptr, hash.get(), labelText.c_str(),
                                value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &raw));
    error.reset(raw);
    if (!created) return std::unexpected(classify(error.get()));
    return {};
  });
}

std::expected<std::vector<SecretRecord>, SecretError> LibsecretStore::search(
    const SecretAttributes& attributes) {
  std::lock_guard lock(callMutex());
  return onService(
      [&](SecretService* service) -> std::expected<std::vector<SecretRecord>, SecretError> {
        Hash query = toHash(attributes, schemaName_);
        FoundItems found;
        if (auto r = searchItems(service, query.get(), found); !r)
          return std::unexpected(r.error());

        std::vector<SecretRecord> out;
        for (GList* node = found.list; node != nullptr; node = node->next) {
          auto* item = static_cast<SecretItem*>(node->data);
          if (secret_item_get_locked(item)) return std::unexpected(SecretError::locked);
          Hash attrs(secret_item_get_attributes(item));
          SecretRecord record{fromHash(attrs.get()), {}};
          std::unique_ptr<SecretValue, ValueFree> value(secret_item_get_secret(item));
          if (!value) return std::unexpected(SecretError::failed);
          gsize length = 0;
          const gchar* data = secret_value_get(value.get(), &length);
          record.secret.assign(reinterpret_cast<const std::uint8_t*>(data),
                               reinterpret_cast<const std::uint8_t*>(data) + length);
          out.push_back(std::move(record));
        }
        return out;
      });
}

std::expected<std::size_t, SecretError> LibsecretStore::removeExact(
    const SecretAttributes& attributes) {
  std::lock_guard lock(callMutex());
  return onService([&](SecretService* service) -> std::expected<std::size_t, SecretError> {
    Hash query = toHash(attributes, schemaName_);
    FoundItems found;
    if (auto r = searchItems(service, query.get(), found); !r) return std::unexpected(r.error());

    std::size_t removed = 0;
    for (GList* node = found.list; node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      Hash attrs(secret_item_get_attributes(item));
      if (fromHash(attrs.get()) != attributes) continue;
      GError* raw = nullptr;
      const gboolean ok = secret_item_delete_sync(item, nullptr, &raw);
      std::unique_ptr<GError, ErrorFree> error(raw);
      if (!ok) return std::unexpected(classify(error.get()));
      ++removed;
    }
    return removed;
  });
}

}  // namespace quillfern::platform
