# The source files a unity build compiles on their own (TarnTargets.cmake's
# tarn_unity): each defines a file-local name (in an anonymous namespace) that
# another file of its folder defines too, or that would hide a name another
# file uses, so the two cannot share a translation unit. Paths from the
# project's root; after each, the name and the file it clashes with.
set(TARN_UNITY_SEPARATE
  # error_message: a2a_stream_run.cpp
  src/tarn_agents/agent/graph/base_langgraph_agent_run.cpp
  src/tarn_agents/agent/graph/base_langgraph_agent_text_stream.cpp
  src/tarn_agents/agent/graph/graph_tool_set.cpp
  # to_json_list: event_translator.cpp
  src/tarn_agents/agent/graph/step_linker.cpp
  # logger: factory.cpp
  src/tarn_agents/memory/mem0_memory.cpp
  # logger: client_session.cpp
  src/tarn_agents/platform/mcp/stdio_transport.cpp
  # seconds: sentry_client.cpp
  src/tarn_agents/platform/ordo_core/sentry_transaction.cpp
  # settings_of, wire_block, wire_messages, wire_tools: anthropic_lm_invoker.cpp
  src/tarn_agents/platform/tarn_inference/bedrock_lm_invoker.cpp
  src/tarn_agents/platform/tarn_inference/google_lm_invoker.cpp
  src/tarn_agents/platform/tarn_inference/openai_lm_invoker.cpp
  # logger, present: ordo_connector.cpp
  src/tarn_agents/tools/ordo_tools.cpp
  src/tarn_agents/tools/tool_config_injector.cpp
  # logger, optional_text, number_of: a2a_connector_stream.cpp, a2a_connector_records.cpp
  src/tarn_agents/utils/a2a_connector_artifacts.cpp
  src/tarn_agents/utils/a2a_connector_status.cpp
  src/tarn_agents/utils/metadata_time_tracker.cpp
  src/tarn_agents/utils/reference_helper.cpp
  # logger: delegation_detail.cpp's, which the delegation files call
  src/tarn_agents/agent/tool_managers/a2a_tool_manager.cpp
  src/tarn_agents/agent/tool_managers/base_tool_manager.cpp
  # WHITE, BLACK, BAR, LINE: chart_rendering_test.cpp
  tests/examples/tools/image_tools_test.cpp
  # SCRIPT: data_tools_agent_test.cpp
  tests/examples/tools/pr_details_agent_test.cpp
  # script: base_langgraph_agent_run_test.cpp
  tests/tarn_agents/agent/graph/base_langgraph_agent_stream_test.cpp
  # agent_with: langgraph_react_agent_graph_test.cpp
  tests/tarn_agents/agent/react/langgraph_react_agent_close_test.cpp
  tests/tarn_agents/agent/react/langgraph_react_agent_tool_config_test.cpp
  tests/tarn_agents/agent/react/langgraph_react_agent_tool_node_test.cpp
  # CLIENT_LOGGER: client_stream_test.cpp
  tests/tarn_agents/clients/langflow/client_wire_test.cpp
  # ChunkSink: chat_model_test.cpp
  tests/tarn_agents/platform/chat/chat_openai_test.cpp
  # error_of: config_test.cpp
  tests/tarn_agents/storage/minio_client_test.cpp
  # Capture: env_loader_test.cpp
  tests/tarn_agents/utils/reference_helper_test.cpp
  # params: tool_output_log_test.cpp
  tests/tarn_agents/utils/langgraph/tool_output_manager_test.cpp
  # LOGGER: a2a_tool_manager_test.cpp
  tests/tarn_agents/agent/tool_managers/delegation_forwarding_test.cpp
  tests/tarn_agents/agent/tool_managers/delegation_tool_manager_test.cpp
  # ANSWER: hides served_agent_support.hpp's, which the served-agent tests
  # name through a using-directive (they would expect this file's answer)
  tests/tarn_agents/a2a/server/langflow_executor_test.cpp
  # Member, QUESTION, ANSWER: google_adk_programs_test.cpp
  tests/examples/programs/mcp_programs_test.cpp
  tests/examples/programs/single_agent_programs_test.cpp
)
