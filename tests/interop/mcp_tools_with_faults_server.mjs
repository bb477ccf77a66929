// An MCP server (the official TypeScript SDK's, over stdio) that publishes,
// among seven good tools, four it should not: an argument schema with a
// misspelt type, one whose "required" names an undeclared field, an entry
// with no name, and an input schema that is a text. Every good tool
// "good_<n>" answers "good <n>: <message>".
//   node mcp_tools_with_faults_server.mjs
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const messageSchema = { type: "object", properties: { message: { type: "string" } }, required: ["message"] };
const good = (n) => ({ name: `good_${n}`, description: `Good tool ${n}`, inputSchema: messageSchema });

const tools = [
  good(0),
  good(1),
  { name: "misspelt_type", description: "x", inputSchema: { type: "object", properties: { x: { type: "strnig" } } } },
  good(2),
  good(3),
  {
    name: "forbidden_required",
    description: "x",
    inputSchema: { type: "object", properties: {}, required: ["y"], additionalProperties: false },
  },
  { description: "a tool without a name", inputSchema: messageSchema },
  good(4),
  { name: "text_schema", description: "x", inputSchema: "object" },
  good(5),
  good(6),
];

const server = new Server({ name: "tools-with-faults", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name, arguments: args = {} } = request.params;
  const match = /^good_(\d+)$/.exec(name);
  if (match) return { content: [{ type: "text", text: `good ${match[1]}: ${args.message}` }] };
  return { content: [{ type: "text", text: `Unknown tool: ${name}` }], isError: true };
});
// Ends with its input, as a stdio server should.
process.stdin.on("end", () => process.exit(0));
await server.connect(new StdioServerTransport());
