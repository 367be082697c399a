// An app's data connections: setting them from a connections file (matched by name: a known
// name is modified in place, any other is created), and listing, reading and removing them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/boot/boot.h"
#include "pavo/handles.h"
#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace kivo::engineutils {

// CUSTOM CONNECT TO "provider=<type>;k=v;...;" with the settings in key order.
std::string ConnectStatement(const std::string& type, const std::map<std::string, std::string>& settings);

// The connection sent for one entry of a connections file: name, type, credentials, and the
// connection string (the connect statement when the entry has none).
pavo::Connection ConnectionFromConfig(const std::string& name, const boot::ConnectionConfigEntry& entry);

// Creates or modifies the app's connections from the file's record (null: nothing to do after
// reading the app's list). The first engine failure stops; entries before it stay set.
Status SetupConnections(const context::Context& ctx, const pavo::Doc& app,
                        const boot::ConnectionsConfig* config);

Expected<std::vector<pavo::Connection>> ListConnections(const context::Context& ctx, const pavo::Doc& app);
Expected<pavo::Connection> GetConnection(const context::Context& ctx, const pavo::Doc& app,
                                         const std::string& id);
// Removes in order; the first failure stops and later ids are not sent.
Status RemoveConnections(const context::Context& ctx, const pavo::Doc& app,
                         const std::vector<std::string>& ids);

}  // namespace kivo::engineutils
