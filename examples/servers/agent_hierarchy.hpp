#pragma once
// The three levels of agents the hierarchy server serves: four workers, two
// specialists over two workers each, one coordinator over both specialists,
// all on one shared chat model. Each builder takes the previous level in
// its fixed order and builds fresh agents on every call.
//
//   auto workers = create_worker_agents(llm);
//   auto specialists = create_specialist_agents(llm, workers);
//   auto coordinator = create_coordinator_agent(llm, specialists);

#include "examples/tools/image_artifact_tool.hpp"
#include "examples/tools/table_generator_tool.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/chat/base_chat_model.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::examples::agent_hierarchy {

using Agents = std::vector<std::shared_ptr<LangGraphAgent>>;

inline constexpr const char* COORDINATOR_NAME = "HierarchicalCoordinator";

namespace detail {

inline std::shared_ptr<LangGraphAgent> leaf_agent(const chat::ChatModelPtr& llm, const char* name,
                                                  const char* instruction, ToolList tools) {
  LangGraphReactAgentOptions options;
  options.model = llm;
  options.tools = std::move(tools);
  return std::make_shared<LangGraphAgent>(name, instruction, std::move(options));
}

inline std::shared_ptr<LangGraphAgent> managing_agent(const chat::ChatModelPtr& llm, const std::string& name,
                                                      const char* instruction,
                                                      std::vector<std::shared_ptr<BaseAgent>> agents) {
  LangGraphReactAgentOptions options;
  options.model = llm;
  options.agents = std::move(agents);
  return std::make_shared<LangGraphAgent>(name, instruction, std::move(options));
}

inline void require_count(const Agents& agents, std::size_t expected, const char* what) {
  if (agents.size() != expected) {
    throw common::ValueError("expected " + std::to_string(expected) + " " + what + ", got " +
                             std::to_string(agents.size()));
  }
}

}  // namespace detail

// WebSearchWorker, DataAnalysisWorker (table_generator), WritingWorker,
// FormattingWorker (image_generator).
inline Agents create_worker_agents(const chat::ChatModelPtr& llm) {
  Agents workers;
  workers.push_back(detail::leaf_agent(
      llm, "WebSearchWorker",
      "You are a web search specialist. You excel at finding information online. When given a topic, provide "
      "comprehensive research findings with sources and key insights. Format your responses clearly with bullet "
      "points and structured information.",
      ToolList{}));
  workers.push_back(detail::leaf_agent(
      llm, "DataAnalysisWorker",
      "You are a data analysis expert. You specialize in creating tables, charts, and analyzing patterns. Use the "
      "table_generator tool to create structured data representations. Always provide insights and interpretations "
      "of the data you generate.",
      ToolList{std::make_shared<table_generator_tool::TableGeneratorTool>()}));
  workers.push_back(detail::leaf_agent(
      llm, "WritingWorker",
      "You are a content writing specialist. You excel at creating engaging, well-structured content. Focus on "
      "clarity, readability, and meeting the specific requirements provided. Always maintain a professional yet "
      "engaging tone.",
      ToolList{}));
  workers.push_back(detail::leaf_agent(
      llm, "FormattingWorker",
      "You are a formatting and presentation specialist. You excel at creating visual content. Use the "
      "image_generator tool to create visual elements and graphics. Focus on clean, professional layouts and visual "
      "appeal.",
      ToolList{std::make_shared<image_artifact_tool::ImageArtifactTool>()}));
  return workers;
}

// ResearchSpecialist over the first two workers, ContentSpecialist over the
// last two; common::ValueError unless exactly four workers are given.
inline Agents create_specialist_agents(const chat::ChatModelPtr& llm, const Agents& worker_agents) {
  detail::require_count(worker_agents, 4, "worker agents");
  Agents specialists;
  specialists.push_back(detail::managing_agent(
      llm, "ResearchSpecialist",
      "You are a research coordinator who manages research and data analysis tasks. You delegate web research to "
      "WebSearchWorker and data analysis to DataAnalysisWorker. For research requests, use WebSearchWorker to gather "
      "information. For data analysis or table creation requests, use DataAnalysisWorker. Synthesize results from "
      "your workers into comprehensive research reports.",
      {worker_agents[0], worker_agents[1]}));
  specialists.push_back(detail::managing_agent(
      llm, "ContentSpecialist",
      "You are a content creation coordinator who manages writing and formatting tasks. You delegate writing tasks "
      "to WritingWorker and visual/formatting tasks to FormattingWorker. For text content requests, use "
      "WritingWorker to create written material. For visual content or formatting requests, use FormattingWorker. "
      "Ensure all content is cohesive and meets quality standards.",
      {worker_agents[2], worker_agents[3]}));
  return specialists;
}

// The coordinator over ResearchSpecialist and ContentSpecialist;
// common::ValueError unless exactly two specialists are given.
inline std::shared_ptr<LangGraphAgent> create_coordinator_agent(const chat::ChatModelPtr& llm,
                                                                const Agents& specialist_agents) {
  detail::require_count(specialist_agents, 2, "specialist agents");
  return detail::managing_agent(
      llm, COORDINATOR_NAME,
      "You are a hierarchical coordinator that manages complex multi-step projects. You oversee two specialist "
      "teams:\n"
      "- ResearchSpecialist: Handles research, data analysis, and information gathering\n"
      "- ContentSpecialist: Handles content creation, writing, and visual formatting\n"
      "\n"
      "For each request, analyze what needs to be done and delegate appropriately:\n"
      "- Research tasks → ResearchSpecialist\n"
      "- Content creation tasks → ContentSpecialist\n"
      "- Complex requests may require both specialists\n"
      "\n"
      "Always provide a comprehensive summary of the coordinated work and ensure all deliverables meet the user's "
      "requirements.",
      {specialist_agents[0], specialist_agents[1]});
}

}  // namespace tarn_agents::examples::agent_hierarchy
