// Runs the official mem0 client against a memory service:
//   node mem0_client_check.mjs <host>
// Adds an exchange for one user, then searches it for that user and for
// another. Prints one JSON line {"added", "found", "other"} and exits 0 when
// every call succeeded, else prints the error and exits 1.

process.env.MEM0_TELEMETRY = "false";
const { MemoryClient } = await import("mem0ai");

const host = process.argv[2];
if (!host) {
  console.error("usage: node mem0_client_check.mjs <host>");
  process.exit(2);
}

try {
  const client = new MemoryClient({ apiKey: "m0-interop", host });
  await client.ping();
  const added = await client.add(
    [
      { role: "user", content: "My name is Alice and I like green tea" },
      { role: "assistant", content: "Nice to meet you, Alice." },
    ],
    { userId: "alice" },
  );
  const found = await client.search("Which tea does Alice like?", { filters: { user_id: "alice" }, topK: 5 });
  const other = await client.search("Which tea does Alice like?", { filters: { user_id: "bob" }, topK: 5 });
  console.log(JSON.stringify({ added, found, other }));
  process.exit(0);
} catch (error) {
  console.error(`mem0 client failed: ${error.name}: ${error.message}`);
  process.exit(1);
}
