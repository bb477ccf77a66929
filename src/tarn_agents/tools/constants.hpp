#pragma once
// The connector platform's settings and vocabulary: its address and API key
// (read from the environment once, at first use), the attempts of discovery
// and tool generation, the applications it connects (`Action`), the
// endpoints of each application and the map from an application to its
// endpoint enumeration.
//
//   const auto& settings = ordo_settings();   // ORDO_API_BASE_URL, ORDO_API_KEY
//   std::string_view app = enum_value(Action::GITHUB);                       // "github"
//   std::string_view get_pull = ActionEndpointMap::MAP.at(Action::GITHUB).value_of("GET_PULL");

#include "tarn_agents/tools/enum_table.hpp"

#include <map>
#include <optional>
#include <string>

namespace tarn_agents {

// The platform's address and key; absent when the variable is unset, empty
// when it is set empty.
struct OrdoSettings {
  std::optional<std::string> api_base_url;
  std::optional<std::string> api_key;

  // Reads "ORDO_API_BASE_URL" and "ORDO_API_KEY" now.
  static OrdoSettings from_environment();
};

// The settings of the process, read from the environment at the first call
// of any of these; later changes of the environment are not seen.
const OrdoSettings& ordo_settings();
const std::optional<std::string>& ORDO_API_BASE_URL();
const std::optional<std::string>& ORDO_API_KEY();

// Attempts of module discovery and of generating one application's tools.
inline constexpr int ORDO_FETCH_MAX_RETRIES = 3;

enum class Action { GITHUB, GOOGLE, GOOGLE_DRIVE, GOOGLE_MAIL, TWITTER };
template <>
struct EnumTraits<Action> {
  static constexpr std::string_view type_name = "Action";
  static constexpr std::array<EnumMember<Action>, 5> members{{
      {Action::GITHUB, "GITHUB", "github"},
      {Action::GOOGLE, "GOOGLE", "google"},
      {Action::GOOGLE_DRIVE, "GOOGLE_DRIVE", "google_drive"},
      {Action::GOOGLE_MAIL, "GOOGLE_MAIL", "google_mail"},
      {Action::TWITTER, "TWITTER", "twitter"},
  }};
};

enum class GitHubEndpoint { INTEGRATIONS, USER_HAS_INTEGRATION, SUCCESS_AUTHORIZE_CALLBACK, CREATE_ISSUE_HANDLER, GET_ISSUE_HANDLER, LIST_ISSUES, LIST_ISSUES_COMMENTS, SEARCH_ALL_ISSUES, GET_COMMITS, SEARCH_COMMITS, GET_COLLABORATORS, GET_RELEASES, GET_CONTRIBUTORS, GET_LANGUAGES, SEARCH_CONTRIBUTIONS, LIST_PULL_REQUESTS, SEARCH_PR, GET_PULL, GET_ALL_CONTRIBUTOR_COMMIT_ACTIVITIES, GET_COMMIT_ACTIVITY, GET_WEEKLY_COMMIT_COUNTS, GET_USER_CONTRIBUTION_STATISTICS, LIST_PROJECT_ITEMS, LIST_PROJECTS };
template <>
struct EnumTraits<GitHubEndpoint> {
  static constexpr std::string_view type_name = "GitHubEndpoint";
  static constexpr std::array<EnumMember<GitHubEndpoint>, 24> members{{
      {GitHubEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GitHubEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GitHubEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK", "success-authorize-callback"},
      {GitHubEndpoint::CREATE_ISSUE_HANDLER, "CREATE_ISSUE_HANDLER", "create_issue"},
      {GitHubEndpoint::GET_ISSUE_HANDLER, "GET_ISSUE_HANDLER", "get_issue"},
      {GitHubEndpoint::LIST_ISSUES, "LIST_ISSUES", "list_issues"},
      {GitHubEndpoint::LIST_ISSUES_COMMENTS, "LIST_ISSUES_COMMENTS", "list_issues_comments"},
      {GitHubEndpoint::SEARCH_ALL_ISSUES, "SEARCH_ALL_ISSUES", "search_issues"},
      {GitHubEndpoint::GET_COMMITS, "GET_COMMITS", "list_commits"},
      {GitHubEndpoint::SEARCH_COMMITS, "SEARCH_COMMITS", "search_commits"},
      {GitHubEndpoint::GET_COLLABORATORS, "GET_COLLABORATORS", "list_collaborators"},
      {GitHubEndpoint::GET_RELEASES, "GET_RELEASES", "list_releases"},
      {GitHubEndpoint::GET_CONTRIBUTORS, "GET_CONTRIBUTORS", "list_contributors"},
      {GitHubEndpoint::GET_LANGUAGES, "GET_LANGUAGES", "list_languages"},
      {GitHubEndpoint::SEARCH_CONTRIBUTIONS, "SEARCH_CONTRIBUTIONS", "search_contributions"},
      {GitHubEndpoint::LIST_PULL_REQUESTS, "LIST_PULL_REQUESTS", "list_pull_requests"},
      {GitHubEndpoint::SEARCH_PR, "SEARCH_PR", "search_pull_requests"},
      {GitHubEndpoint::GET_PULL, "GET_PULL", "get_pull"},
      {GitHubEndpoint::GET_ALL_CONTRIBUTOR_COMMIT_ACTIVITIES, "GET_ALL_CONTRIBUTOR_COMMIT_ACTIVITIES", "get_all_contributor_commit_activities"},
      {GitHubEndpoint::GET_COMMIT_ACTIVITY, "GET_COMMIT_ACTIVITY", "get_the_last_year_of_commit_activity"},
      {GitHubEndpoint::GET_WEEKLY_COMMIT_COUNTS, "GET_WEEKLY_COMMIT_COUNTS", "get_weekly_commit_count "},
      {GitHubEndpoint::GET_USER_CONTRIBUTION_STATISTICS, "GET_USER_CONTRIBUTION_STATISTICS", "get_user_contribution_statistics"},
      {GitHubEndpoint::LIST_PROJECT_ITEMS, "LIST_PROJECT_ITEMS", "list_project_items"},
      {GitHubEndpoint::LIST_PROJECTS, "LIST_PROJECTS", "list_projects"},
  }};
};

enum class GoogleDriveEndpoint { INTEGRATIONS, USER_HAS_INTEGRATION, SUCCESS_AUTHORIZE_CALLBACK, SEARCH_FILES, GET_FILE, CREATE_FILE, CREATE_FOLDER, UPDATE_FILE, UPDATE_FOLDER, COPY_FILE, DELETE_FILE, SUMMARIZE_FOLDER_FILES_BY_TYPE, SUMMARIZE_TOTAL_FILES_BY_TYPE, RECENT_FILES, CREATE_PERMISSION, LIST_PERMISSIONS, GET_PERMISSION, UPDATE_PERMISSION, DELETE_PERMISSION, DOWNLOAD_FILE };
template <>
struct EnumTraits<GoogleDriveEndpoint> {
  static constexpr std::string_view type_name = "GoogleDriveEndpoint";
  static constexpr std::array<EnumMember<GoogleDriveEndpoint>, 20> members{{
      {GoogleDriveEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleDriveEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleDriveEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK", "success-authorize-callback"},
      {GoogleDriveEndpoint::SEARCH_FILES, "SEARCH_FILES", "search_files"},
      {GoogleDriveEndpoint::GET_FILE, "GET_FILE", "get_file"},
      {GoogleDriveEndpoint::CREATE_FILE, "CREATE_FILE", "create_file"},
      {GoogleDriveEndpoint::CREATE_FOLDER, "CREATE_FOLDER", "create_folder"},
      {GoogleDriveEndpoint::UPDATE_FILE, "UPDATE_FILE", "update_file"},
      {GoogleDriveEndpoint::UPDATE_FOLDER, "UPDATE_FOLDER", "update_folder"},
      {GoogleDriveEndpoint::COPY_FILE, "COPY_FILE", "copy_file"},
      {GoogleDriveEndpoint::DELETE_FILE, "DELETE_FILE", "delete_file"},
      {GoogleDriveEndpoint::SUMMARIZE_FOLDER_FILES_BY_TYPE, "SUMMARIZE_FOLDER_FILES_BY_TYPE", "summarize_folder_files_by_type"},
      {GoogleDriveEndpoint::SUMMARIZE_TOTAL_FILES_BY_TYPE, "SUMMARIZE_TOTAL_FILES_BY_TYPE", "summarize_total_files_by_type"},
      {GoogleDriveEndpoint::RECENT_FILES, "RECENT_FILES", "list_recent_files_from_yesterday"},
      {GoogleDriveEndpoint::CREATE_PERMISSION, "CREATE_PERMISSION", "create_permission"},
      {GoogleDriveEndpoint::LIST_PERMISSIONS, "LIST_PERMISSIONS", "list_permissions"},
      {GoogleDriveEndpoint::GET_PERMISSION, "GET_PERMISSION", "get_permission"},
      {GoogleDriveEndpoint::UPDATE_PERMISSION, "UPDATE_PERMISSION", "update_permission"},
      {GoogleDriveEndpoint::DELETE_PERMISSION, "DELETE_PERMISSION", "delete_permission"},
      {GoogleDriveEndpoint::DOWNLOAD_FILE, "DOWNLOAD_FILE", "download_file"},
  }};
};

enum class GoogleDocsEndpoint { INTEGRATIONS, USER_HAS_INTEGRATION, SUCCESS_AUTHORIZE_CALLBACK, GET_DOCUMENT, LIST_DOCUMENTS, CREATE_DOCUMENT, UPDATE_DOCUMENT, COPY_CONTENT, UPDATE_DOCUMENT_MARKDOWN, LIST_COMMENTS, SUMMARIZE_COMMENTS };
template <>
struct EnumTraits<GoogleDocsEndpoint> {
  static constexpr std::string_view type_name = "GoogleDocsEndpoint";
  static constexpr std::array<EnumMember<GoogleDocsEndpoint>, 11> members{{
      {GoogleDocsEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleDocsEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleDocsEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK", "success-authorize-callback"},
      {GoogleDocsEndpoint::GET_DOCUMENT, "GET_DOCUMENT", "get_document"},
      {GoogleDocsEndpoint::LIST_DOCUMENTS, "LIST_DOCUMENTS", "list_documents"},
      {GoogleDocsEndpoint::CREATE_DOCUMENT, "CREATE_DOCUMENT", "create_document"},
      {GoogleDocsEndpoint::UPDATE_DOCUMENT, "UPDATE_DOCUMENT", "update_document"},
      {GoogleDocsEndpoint::COPY_CONTENT, "COPY_CONTENT", "copy_content"},
      {GoogleDocsEndpoint::UPDATE_DOCUMENT_MARKDOWN, "UPDATE_DOCUMENT_MARKDOWN", "update_document_markdown"},
      {GoogleDocsEndpoint::LIST_COMMENTS, "LIST_COMMENTS", "list_comments"},
      {GoogleDocsEndpoint::SUMMARIZE_COMMENTS, "SUMMARIZE_COMMENTS", "summarize_comments"},
  }};
};

enum class GoogleEndpoint { INTEGRATIONS, USER_HAS_INTEGRATION, SUCCESS_AUTHORIZE_CALLBACK, USERINFO };
template <>
struct EnumTraits<GoogleEndpoint> {
  static constexpr std::string_view type_name = "GoogleEndpoint";
  static constexpr std::array<EnumMember<GoogleEndpoint>, 4> members{{
      {GoogleEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK", "success-authorize-callback"},
      {GoogleEndpoint::USERINFO, "USERINFO", "userinfo"},
  }};
};

enum class TwitterEndpoint { INTEGRATIONS, USER_HAS_INTEGRATION, SUCCESS_AUTHORIZE_CALLBACK, SEARCH, GET_TWEETS, GET_THREAD, GET_USERS };
template <>
struct EnumTraits<TwitterEndpoint> {
  static constexpr std::string_view type_name = "TwitterEndpoint";
  static constexpr std::array<EnumMember<TwitterEndpoint>, 7> members{{
      {TwitterEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {TwitterEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {TwitterEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK", "success-authorize-callback"},
      {TwitterEndpoint::SEARCH, "SEARCH", "tweet_search"},
      {TwitterEndpoint::GET_TWEETS, "GET_TWEETS", "get_tweets"},
      {TwitterEndpoint::GET_THREAD, "GET_THREAD", "get_thread"},
      {TwitterEndpoint::GET_USERS, "GET_USERS", "get_users"},
  }};
};

enum class GoogleMailEndpoint { INTEGRATIONS, USER_HAS_INTEGRATION, SUCCESS_AUTHORIZE_CALLBACK, CREATE_DRAFT, LIST_DRAFTS, SEND_DRAFT, GET_DRAFT, MODIFY_DRAFT, LIST_LABELS, LABEL_STATS, GET_LABEL_DETAILS, CREATE_LABELS, MODIFY_LABELS, DELETE_LABELS, SEND_EMAIL, LIST_EMAILS, GET_EMAIL_DETAILS, MODIFY_EMAIL, DELETE_EMAIL, TRASH_EMAIL, UNTRASH_EMAIL, LIST_THREADS, THREAD_DETAILS, MODIFY_THREAD, GET_AUTO_REPLY, SET_AUTO_REPLY, GET_ATTACHMENT, USERINFO };
template <>
struct EnumTraits<GoogleMailEndpoint> {
  static constexpr std::string_view type_name = "GoogleMailEndpoint";
  static constexpr std::array<EnumMember<GoogleMailEndpoint>, 28> members{{
      {GoogleMailEndpoint::INTEGRATIONS, "INTEGRATIONS", "integrations"},
      {GoogleMailEndpoint::USER_HAS_INTEGRATION, "USER_HAS_INTEGRATION", "integration-exists"},
      {GoogleMailEndpoint::SUCCESS_AUTHORIZE_CALLBACK, "SUCCESS_AUTHORIZE_CALLBACK", "success-authorize-callback"},
      {GoogleMailEndpoint::CREATE_DRAFT, "CREATE_DRAFT", "create_draft"},
      {GoogleMailEndpoint::LIST_DRAFTS, "LIST_DRAFTS", "list_drafts"},
      {GoogleMailEndpoint::SEND_DRAFT, "SEND_DRAFT", "send_draft"},
      {GoogleMailEndpoint::GET_DRAFT, "GET_DRAFT", "get_draft"},
      {GoogleMailEndpoint::MODIFY_DRAFT, "MODIFY_DRAFT", "modify_draft"},
      {GoogleMailEndpoint::LIST_LABELS, "LIST_LABELS", "list_labels"},
      {GoogleMailEndpoint::LABEL_STATS, "LABEL_STATS", "label_stats"},
      {GoogleMailEndpoint::GET_LABEL_DETAILS, "GET_LABEL_DETAILS", "get_label_details"},
      {GoogleMailEndpoint::CREATE_LABELS, "CREATE_LABELS", "create_labels"},
      {GoogleMailEndpoint::MODIFY_LABELS, "MODIFY_LABELS", "modify_labels"},
      {GoogleMailEndpoint::DELETE_LABELS, "DELETE_LABELS", "delete_labels"},
      {GoogleMailEndpoint::SEND_EMAIL, "SEND_EMAIL", "send_email"},
      {GoogleMailEndpoint::LIST_EMAILS, "LIST_EMAILS", "list_emails"},
      {GoogleMailEndpoint::GET_EMAIL_DETAILS, "GET_EMAIL_DETAILS", "get_email_details"},
      {GoogleMailEndpoint::MODIFY_EMAIL, "MODIFY_EMAIL", "modify_email"},
      {GoogleMailEndpoint::DELETE_EMAIL, "DELETE_EMAIL", "delete_email"},
      {GoogleMailEndpoint::TRASH_EMAIL, "TRASH_EMAIL", "trash_email"},
      {GoogleMailEndpoint::UNTRASH_EMAIL, "UNTRASH_EMAIL", "untrash_email"},
      {GoogleMailEndpoint::LIST_THREADS, "LIST_THREADS", "list_threads"},
      {GoogleMailEndpoint::THREAD_DETAILS, "THREAD_DETAILS", "thread_details"},
      {GoogleMailEndpoint::MODIFY_THREAD, "MODIFY_THREAD", "modify_thread"},
      {GoogleMailEndpoint::GET_AUTO_REPLY, "GET_AUTO_REPLY", "get_auto_reply"},
      {GoogleMailEndpoint::SET_AUTO_REPLY, "SET_AUTO_REPLY", "set_auto_reply"},
      {GoogleMailEndpoint::GET_ATTACHMENT, "GET_ATTACHMENT", "get_attachment"},
      {GoogleMailEndpoint::USERINFO, "USERINFO", "userinfo"},
  }};
};

// The endpoint enumeration of each application. Google Docs has no
// application entry and is reached by its own name only.
struct ActionEndpointMap {
  static const std::map<Action, EnumDescription>& MAP;  // never destroyed
};

}  // namespace tarn_agents
