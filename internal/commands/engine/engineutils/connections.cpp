/*
 * Turns entries of a connections record into engine connections and puts them into an app, and
 * wraps the app's list, read and delete calls. SetupConnections builds each record with
 * ConnectionFromConfig, which falls back on ConnectStatement for the connection string, and
 * chooses between modify and create by searching a list fetched before the loop. Engine errors
 * from the other calls come back prefixed with the action that failed.
 */
#include "internal/commands/engine/engineutils/connections.h"

#include "internal/log/message.h"
#include "platform/gofmt/gofmt.h"
#include "platform/yaml/yaml.h"

namespace kivo::engineutils {

std::string ConnectStatement(const std::string& type, const std::map<std::string, std::string>& settings) {
  std::string s = "CUSTOM CONNECT TO \"provider=" + type + ";";
  // Every pair ends in its own semicolon, the last one too: type "x" with settings b=2 and a=1
  // gives CUSTOM CONNECT TO "provider=x;a=1;b=2;".
  for (const auto& [k, v] : settings) s += k + "=" + v + ";";
  s += "\"";
  return s;
}

pavo::Connection ConnectionFromConfig(const std::string& name, const boot::ConnectionConfigEntry& entry) {
  pavo::Connection c;
  c.kName = name;
  c.kType = entry.Type;
  c.kUserName = entry.Username;
  c.kPassword = entry.Password;
  c.kConnectionString =
      entry.ConnectionString.empty() ? ConnectStatement(entry.Type, entry.Settings) : entry.ConnectionString;
  return c;
}

Status SetupConnections(const context::Context& ctx, const pavo::Doc& app,
                        const boot::ConnectionsConfig* config) {
  // The list is read once: connections created below are not looked up again.
  auto existing = app.GetConnections(ctx);
  if (!existing) return std::unexpected(existing.error());
  // Tested after the read on purpose of order: an app whose list cannot be read is an error even
  // when there is no record to apply.
  if (config == nullptr) return {};
  for (const auto& [name, entry] : config->Connections) {
    pavo::Connection c = ConnectionFromConfig(name, entry);
    std::string id;
    for (const auto& e : *existing) {
      // The first connection with the name wins if the app lists it twice. The id then doubles as
      // the found flag, so an empty id leads to a create.
      if (e.kName == name) {
        id = e.kId;
        break;
      }
    }
    if (!id.empty()) {
      log::Verbose("Modifying connection: " + name + " (" + id + ")");
      if (auto st = app.ModifyConnection(ctx, id, c); !st) {
        return std::unexpected(gofmt::Errorf("could not create/modify connection: %w", st.error()));
      }
      continue;
    }
    log::Verbose("Creating new connection: " + name);
    auto created = app.CreateConnection(ctx, c);
    if (!created)
      return std::unexpected(gofmt::Errorf("could not create/modify connection: %w", created.error()));
    log::Infoln("New connection created with id:", *created);
  }
  return {};
}

Expected<std::vector<pavo::Connection>> ListConnections(const context::Context& ctx, const pavo::Doc& app) {
  auto list = app.GetConnections(ctx);
  if (!list)
    return std::unexpected(gofmt::Errorf("could not retrieve list of connections: %w", list.error()));
  return list;
}

Expected<pavo::Connection> GetConnection(const context::Context& ctx, const pavo::Doc& app,
                                         const std::string& id) {
  auto c = app.GetConnection(ctx, id);
  if (!c) return std::unexpected(gofmt::Errorf("could not retrieve connection '%s': %w", id, c.error()));
  return c;
}

Status RemoveConnections(const context::Context& ctx, const pavo::Doc& app,
                         const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (auto st = app.DeleteConnection(ctx, id); !st) {
      return std::unexpected(gofmt::Errorf("could not remove connection '%s': %w", id, st.error()));
    }
  }
  return {};
}

}  // namespace kivo::engineutils
