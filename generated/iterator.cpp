#include "generated/iterator.h"

#include "generated/tables.h"

namespace kivo::generated {

std::unique_ptr<cmd::OperationIterator> GetOperationIterator() {
  // The order decides which operation keeps a command path that two of them claim, and the
  // order of the generated request templates.
  return cmd::NewOperationIterator({
      &GetApiKeysOperations,
      &GetAppsOperations,
      &GetAssistantsOperations,
      &GetAuditsOperations,
      &GetAutomationConnectionsOperations,
      &GetAutomationConnectorsOperations,
      &GetAutomationsOperations,
      &GetAutomlDeploymentsOperations,
      &GetAutomlPredictionsOperations,
      &GetBannersOperations,
      &GetBrandsOperations,
      &GetCollectionsOperations,
      &GetConditionsOperations,
      &GetConsumptionOperations,
      &GetCspOriginsOperations,
      &GetDataAlertsOperations,
      &GetDataAssetsOperations,
      &GetDataConnectionsOperations,
      &GetDataCredentialsOperations,
      &GetDataFilesOperations,
      &GetDataQualitiesOperations,
      &GetDataSetsOperations,
      &GetDataSourcesOperations,
      &GetDataStoresOperations,
      &GetDiProjectsOperations,
      &GetDirectAccessAgentsOperations,
      &GetEncryptionOperations,
      &GetExtensionsOperations,
      &GetGlossariesOperations,
      &GetGroupsOperations,
      &GetIdentityProvidersOperations,
      &GetItemsOperations,
      &GetKnowledgebasesOperations,
      &GetLicensesOperations,
      &GetLineageGraphsOperations,
      &GetMlOperations,
      &GetNotesOperations,
      &GetNotificationsOperations,
      &GetOauthClientsOperations,
      &GetOauthTokensOperations,
      &GetQuestionsOperations,
      &GetQuotasOperations,
      &GetReloadTasksOperations,
      &GetReloadsOperations,
      &GetReportTemplatesOperations,
      &GetReportsOperations,
      &GetRolesOperations,
      &GetSharingTasksOperations,
      &GetSpacesOperations,
      &GetTasksOperations,
      &GetTenantSettingsOperations,
      &GetTenantsOperations,
      &GetThemesOperations,
      &GetTransportsOperations,
      &GetUiConfigOperations,
      &GetUsersOperations,
      &GetWebIntegrationsOperations,
      &GetWebNotificationsOperations,
      &GetWebhooksOperations,
  });
}

}  // namespace kivo::generated
