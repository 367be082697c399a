/*
 * Joins the separate command tables into one fixed sequence and gives three ways into it: an
 * iterator over the operations, the raw list of table functions, and a lookup by position. All
 * three read the same constant array, so a table index means the same thing in each. The array
 * holds function addresses, not rows, which lets the tables be built later, on demand. Inserting
 * or moving an entry shifts the index of those behind it, so table numbers must not be kept across
 * such a change.
 */
#include "generated/iterator.h"

#include <iterator>

#include "generated/tables.h"

namespace kivo::generated {

namespace {

// The order decides which operation keeps a command path that two of them claim, and the
// order of the generated request templates.
constexpr cmd::TableFunction kTables[] = {
      &analytics_discovery_agent::GetAdaptiveCardsOperations,
      &GetApiKeysOperations,
      &GetAppsOperations,
      &analytics::GetAppsOperations,
      &GetAssistantsOperations,
      &GetAuditsOperations,
      &core::GetAuthSettingsOperations,
      &GetAutomationConnectionsOperations,
      &workflows::GetAutomationConnectionsOperations,
      &workflows::GetAutomationConnectorsOperations,
      &GetAutomationConnectorsOperations,
      &workflows::GetAutomationsOperations,
      &GetAutomationsOperations,
      &GetAutomlDeploymentsOperations,
      &GetAutomlPredictionsOperations,
      &GetBannersOperations,
      &GetBrandsOperations,
      &analytics::GetChangeStoresOperations,
      &GetCollectionsOperations,
      &GetConditionsOperations,
      &GetConsumptionOperations,
      &GetCspOriginsOperations,
      &GetDataAlertsOperations,
      &GetDataAssetsOperations,
      &GetDataConnectionsOperations,
      &connectivity::GetDataConnectionsOperations,
      &data_governance::GetDataContractsOperations,
      &connectivity::GetDataCredentialsOperations,
      &GetDataCredentialsOperations,
      &core::GetDataFilesOperations,
      &GetDataFilesOperations,
      &data_governance::GetDataProductsOperations,
      &GetDataQualitiesOperations,
      &data_governance::GetDataQualitiesOperations,
      &GetDataSetsOperations,
      &connectivity::GetDataSourcesOperations,
      &GetDataSourcesOperations,
      &GetDataStoresOperations,
      &GetDiProjectsOperations,
      &connectivity::GetDirectAccessAgentsOperations,
      &GetDirectAccessAgentsOperations,
      &GetEncryptionOperations,
      &GetExtensionsOperations,
      &GetGlossariesOperations,
      &GetGroupsOperations,
      &GetIdentityProvidersOperations,
      &core::GetIpPoliciesOperations,
      &GetItemsOperations,
      &GetKnowledgebasesOperations,
      &GetLicensesOperations,
      &GetLineageGraphsOperations,
      &GetMlOperations,
      &GetNotesOperations,
      &GetNotificationsOperations,
      &GetOauthClientsOperations,
      &GetOauthTokensOperations,
      &analytics::GetOdagAppsOperations,
      &analytics::GetOdagLinksOperations,
      &analytics::GetOdagRequestsOperations,
      &analytics::GetOdagSettingsOperations,
      &GetZamOperationsChunk0,
      &GetZamOperationsChunk1,
      &GetZamOperationsChunk2,
      &GetZamOperationsChunk3,
      &GetZamOperationsChunk4,
      &GetZamOperationsChunk5,
      &GetZamOperationsChunk6,
      &GetZamOperationsChunk7,
      &GetZamOperationsChunk8,
      &GetZamOperationsChunk9,
      &GetQuestionsOperations,
      &GetQuotasOperations,
      &GetReloadTasksOperations,
      &analytics::GetReloadsOperations,
      &GetReloadsOperations,
      &GetReportTemplatesOperations,
      &GetReportsOperations,
      &GetRolesOperations,
      &data_governance::GetSemanticTypesOperations,
      &GetSharingTasksOperations,
      &alerting::GetSharingTasksOperations,
      &GetSpacesOperations,
      &scheduling::GetTasksOperations,
      &GetTasksOperations,
      &GetTenantSettingsOperations,
      &GetTenantsOperations,
      &GetThemesOperations,
      &GetTransportsOperations,
      &data_governance::GetTrustScoresOperations,
      &GetUiConfigOperations,
      &GetUsersOperations,
      &GetWebIntegrationsOperations,
      &GetWebNotificationsOperations,
      &core::GetWebhooksOperations,
      &GetWebhooksOperations,
};

}  // namespace

// Each call asks for a separate iterator, which the caller owns through the unique_ptr.
std::unique_ptr<cmd::OperationIterator> GetOperationIterator() {
  // Hands over the range of function addresses; no table function is called in this body.
  return cmd::NewOperationIterator({std::begin(kTables), std::end(kTables)});
}

// The span refers to the constant array itself, so it stays valid for the whole run and costs no
// allocation.
std::span<const cmd::TableFunction> TableFunctions() { return kTables; }

// The result points at an existing record and is not the caller's to delete. For example,
// GetGroupsOperations is at index 44 and returns eight rows, so with that table loaded as built,
// row 7 is "group patch" and row 8 gives null.
const cmd::Operation* TableRow(std::size_t table, std::size_t row) {
  // Must come before kTables is indexed, as reading past the array is undefined behavior. The
  // index is unsigned, so a negative number converted to it becomes huge and ends here too.
  if (table >= std::size(kTables)) return nullptr;
  // The row count is known only from the loaded table, so the table is loaded even when the row
  // then proves to be out of range.
  std::span<const cmd::Operation> rows = cmd::LoadTable(kTables[table]);
  // An empty table has size 0 and so gives null for any row.
  return row < rows.size() ? &rows[row] : nullptr;
}

}  // namespace kivo::generated
