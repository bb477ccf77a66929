// An MCP server over stdio that answers "initialize" and "tools/list" only:
// `tools` tools of `fields` string fields, each field's pattern `pattern`
// made unique (so that no two are alike, in this run or another):
//   node mcp_tool_list_server.mjs TOOLS FIELDS PATTERN
const [tools, fields, pattern] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];
const list = [];
for (let t = 0; t < tools; ++t) {
  const properties = {};
  for (let f = 0; f < fields; ++f) {
    properties['f' + f] = {type: 'string', pattern: `${pattern}|v${t}_${f}_${process.pid}_${Date.now()}`};
  }
  list.push({name: 'tool_' + t, inputSchema: {type: 'object', properties}});
}
let buffer = '';
process.stdin.on('data', (chunk) => {
  buffer += chunk;
  let end;
  while ((end = buffer.indexOf('\n')) >= 0) {
    const message = JSON.parse(buffer.slice(0, end));
    buffer = buffer.slice(end + 1);
    if (message.id === undefined) continue;
    const result = message.method === 'initialize'
        ? {protocolVersion: message.params.protocolVersion, capabilities: {tools: {}},
           serverInfo: {name: 'tool-list', version: '1'}}
        : {tools: list};
    process.stdout.write(JSON.stringify({jsonrpc: '2.0', id: message.id, result}) + '\n');
  }
});
