// Declarations of the built-in operation tables: one function per API resource (and ten
// chunks of the repository service), each returning a freshly built list of records.
#pragma once

#include <vector>

#include "generate/cmd/operation.h"

namespace kivo::generated::analytics_discovery_agent {
// Declared only in this nested namespace, so callers in kivo::generated have to qualify it.
std::vector<cmd::Operation> GetAdaptiveCardsOperations();
}  // namespace kivo::generated::analytics_discovery_agent

namespace kivo::generated {
// These functions take no arguments and share one return type, so a call to the wrong one still
// compiles and merely yields other commands. The list is returned by value: the caller owns it and
// can sort, extend or move it without touching the constant tables behind it.
std::vector<cmd::Operation> GetApiKeysOperations();
// Also declared in the analytics namespace. Unqualified, the name means this function within
// kivo::generated, but the nested one within kivo::generated::analytics.
std::vector<cmd::Operation> GetAppsOperations();
std::vector<cmd::Operation> GetAssistantsOperations();
std::vector<cmd::Operation> GetAuditsOperations();
std::vector<cmd::Operation> GetAutomationConnectionsOperations();
std::vector<cmd::Operation> GetAutomationConnectorsOperations();
std::vector<cmd::Operation> GetAutomationsOperations();
std::vector<cmd::Operation> GetAutomlDeploymentsOperations();
std::vector<cmd::Operation> GetAutomlPredictionsOperations();
std::vector<cmd::Operation> GetBannersOperations();
std::vector<cmd::Operation> GetBrandsOperations();
std::vector<cmd::Operation> GetCollectionsOperations();
std::vector<cmd::Operation> GetConditionsOperations();
std::vector<cmd::Operation> GetConsumptionOperations();
std::vector<cmd::Operation> GetCspOriginsOperations();
std::vector<cmd::Operation> GetDataAlertsOperations();
std::vector<cmd::Operation> GetDataAssetsOperations();
std::vector<cmd::Operation> GetDataConnectionsOperations();
std::vector<cmd::Operation> GetDataCredentialsOperations();
std::vector<cmd::Operation> GetDataFilesOperations();
std::vector<cmd::Operation> GetDataQualitiesOperations();
std::vector<cmd::Operation> GetDataSetsOperations();
std::vector<cmd::Operation> GetDataSourcesOperations();
std::vector<cmd::Operation> GetDataStoresOperations();
std::vector<cmd::Operation> GetDiProjectsOperations();
std::vector<cmd::Operation> GetDirectAccessAgentsOperations();
std::vector<cmd::Operation> GetEncryptionOperations();
std::vector<cmd::Operation> GetExtensionsOperations();
std::vector<cmd::Operation> GetGlossariesOperations();
std::vector<cmd::Operation> GetGroupsOperations();
std::vector<cmd::Operation> GetIdentityProvidersOperations();
std::vector<cmd::Operation> GetItemsOperations();
std::vector<cmd::Operation> GetKnowledgebasesOperations();
std::vector<cmd::Operation> GetLicensesOperations();
std::vector<cmd::Operation> GetLineageGraphsOperations();
std::vector<cmd::Operation> GetMlOperations();
std::vector<cmd::Operation> GetNotesOperations();
std::vector<cmd::Operation> GetNotificationsOperations();
std::vector<cmd::Operation> GetOauthClientsOperations();
std::vector<cmd::Operation> GetOauthTokensOperations();
// The chunks 0 to 9 are separate functions, and each returns its own list. A caller that wants the
// whole service must call all ten and join the results; leaving one out causes no compile or link
// error, its commands are simply absent.
std::vector<cmd::Operation> GetZamOperationsChunk0();
std::vector<cmd::Operation> GetZamOperationsChunk1();
std::vector<cmd::Operation> GetZamOperationsChunk2();
std::vector<cmd::Operation> GetZamOperationsChunk3();
std::vector<cmd::Operation> GetZamOperationsChunk4();
std::vector<cmd::Operation> GetZamOperationsChunk5();
std::vector<cmd::Operation> GetZamOperationsChunk6();
std::vector<cmd::Operation> GetZamOperationsChunk7();
std::vector<cmd::Operation> GetZamOperationsChunk8();
std::vector<cmd::Operation> GetZamOperationsChunk9();
std::vector<cmd::Operation> GetQuestionsOperations();
std::vector<cmd::Operation> GetQuotasOperations();
std::vector<cmd::Operation> GetReloadTasksOperations();
std::vector<cmd::Operation> GetReloadsOperations();
std::vector<cmd::Operation> GetReportTemplatesOperations();
std::vector<cmd::Operation> GetReportsOperations();
// Returns five records, for listing, creating, deleting, reading and patching roles.
std::vector<cmd::Operation> GetRolesOperations();
std::vector<cmd::Operation> GetSharingTasksOperations();
// Also contains the commands for the assignments in a space, which have no function of their own
// here.
std::vector<cmd::Operation> GetSpacesOperations();
std::vector<cmd::Operation> GetTasksOperations();
// Covers the paths under /api/v1/tenant-settings; the tenants themselves, under /api/v1/tenants,
// come from GetTenantsOperations.
std::vector<cmd::Operation> GetTenantSettingsOperations();
std::vector<cmd::Operation> GetTenantsOperations();
std::vector<cmd::Operation> GetThemesOperations();
std::vector<cmd::Operation> GetTransportsOperations();
std::vector<cmd::Operation> GetUiConfigOperations();
std::vector<cmd::Operation> GetUsersOperations();
std::vector<cmd::Operation> GetWebIntegrationsOperations();
std::vector<cmd::Operation> GetWebNotificationsOperations();
std::vector<cmd::Operation> GetWebhooksOperations();
}  // namespace kivo::generated

namespace kivo::generated::analytics {
// Apps and reloads exist both here and in kivo::generated, as different functions with the same
// signature. A definition must sit in the matching namespace: put into the outer one, it would
// define the other function a second time and leave this one undefined at link time.
std::vector<cmd::Operation> GetAppsOperations();
std::vector<cmd::Operation> GetChangeStoresOperations();
std::vector<cmd::Operation> GetOdagAppsOperations();
std::vector<cmd::Operation> GetOdagLinksOperations();
std::vector<cmd::Operation> GetOdagRequestsOperations();
std::vector<cmd::Operation> GetOdagSettingsOperations();
std::vector<cmd::Operation> GetReloadsOperations();
}  // namespace kivo::generated::analytics

namespace kivo::generated::core {
// Of the four functions in this namespace, those for data files and webhooks repeat names from
// kivo::generated; auth settings and IP policies are declared only here.
std::vector<cmd::Operation> GetAuthSettingsOperations();
std::vector<cmd::Operation> GetDataFilesOperations();
std::vector<cmd::Operation> GetIpPoliciesOperations();
std::vector<cmd::Operation> GetWebhooksOperations();
}  // namespace kivo::generated::core

namespace kivo::generated::workflows {
// All three names in this namespace also exist in kivo::generated. Code that opens both namespaces
// with using directives makes an unqualified call ambiguous, so the calls are best qualified.
std::vector<cmd::Operation> GetAutomationConnectionsOperations();
std::vector<cmd::Operation> GetAutomationConnectorsOperations();
std::vector<cmd::Operation> GetAutomationsOperations();
}  // namespace kivo::generated::workflows

namespace kivo::generated::connectivity {
// All four names here have a counterpart in kivo::generated as well.
std::vector<cmd::Operation> GetDataConnectionsOperations();
std::vector<cmd::Operation> GetDataCredentialsOperations();
std::vector<cmd::Operation> GetDataSourcesOperations();
std::vector<cmd::Operation> GetDirectAccessAgentsOperations();
}  // namespace kivo::generated::connectivity

namespace kivo::generated::data_governance {
// Only GetDataQualitiesOperations has a namesake in kivo::generated; the other four are reachable
// through this namespace alone.
std::vector<cmd::Operation> GetDataContractsOperations();
std::vector<cmd::Operation> GetDataProductsOperations();
std::vector<cmd::Operation> GetDataQualitiesOperations();
std::vector<cmd::Operation> GetSemanticTypesOperations();
std::vector<cmd::Operation> GetTrustScoresOperations();
}  // namespace kivo::generated::data_governance

namespace kivo::generated::alerting {
// Shares its name with the function for sharing tasks in kivo::generated; the namespace alone
// tells them apart.
std::vector<cmd::Operation> GetSharingTasksOperations();
}  // namespace kivo::generated::alerting

namespace kivo::generated::scheduling {
// A second function for tasks, separate from the one in kivo::generated, so each needs its own
// definition.
std::vector<cmd::Operation> GetTasksOperations();
}  // namespace kivo::generated::scheduling
