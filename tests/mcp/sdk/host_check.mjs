// Drives lumaret-mcp with the official MCP client, as an assistant's host
// does: connect, list tools, call tools, meet errors, close. Any response the
// client refuses fails the check. Usage: node host_check.mjs <lumaret-mcp>
// with LUMARET_ASSISTANT_SOCKET naming the fake editor and
// LUMARET_LAUNCHER_PATH a PATH without any launcher.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListResourcesResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const bridge = process.argv[2];
const problems = [];
const check = (ok, what) => {
  if (!ok) problems.push(what);
};
setTimeout(() => {
  console.error('host check: no end after 60 seconds');
  process.exit(3);
}, 60_000).unref();

const transport = new StdioClientTransport({
  command: bridge,
  env: {
    LUMARET_ASSISTANT_SOCKET: process.env.LUMARET_ASSISTANT_SOCKET,
    PATH: process.env.LUMARET_LAUNCHER_PATH,
  },
  stderr: 'inherit',
});
const client = new Client({ name: 'lumaret-host-check', version: '1.0.0' });
client.onerror = (error) => problems.push(`client error: ${error.message}`);

// Runs `call`, which must fail with an MCP error of `code` whose message
// includes `text`.
async function expectError(what, call, code, text) {
  try {
    await call();
    problems.push(`${what}: answered instead of failing`);
  } catch (error) {
    check(error instanceof McpError, `${what}: not an MCP error: ${error}`);
    check(error.code === code, `${what}: code ${error.code}`);
    check(String(error.message).includes(text), `${what}: message ${error.message}`);
  }
}

try {
  await client.connect(transport);
  check(client.getServerVersion()?.name === 'lumaret', 'server name');
  check(client.getServerVersion()?.version === '0.18.0', 'server version');
  check(client.getServerCapabilities()?.tools !== undefined, 'tools capability');
  check(client.getInstructions()?.startsWith('Corvane Studio is a RAW photo editor'), 'instructions');

  await client.ping();

  const { tools } = await client.listTools();
  check(tools.length === 2, `tool count ${tools.length}`);
  check(tools[0]?.name === 'rate' && tools[0]?.inputSchema?.properties?.stars?.type === 'integer', 'tool catalogue');

  const rated = await client.callTool({ name: 'rate', arguments: { ids: [1, 2], stars: 4 } });
  check(rated.isError === false, 'rate: isError');
  check(rated.content.length === 1 && rated.content[0].type === 'text', 'rate: content');
  check(JSON.parse(rated.content[0].text).rated === 2, `rate: text ${rated.content[0].text}`);

  const refused = await client.callTool({ name: 'export', arguments: {} });
  check(refused.isError === true, 'export: isError');
  check(refused.content[0]?.text === 'no photos selected', `export: text ${refused.content[0]?.text}`);

  await expectError(
    'unknown method',
    () => client.request({ method: 'resources/list' }, ListResourcesResultSchema),
    -32601,
    'unknown method resources/list',
  );
  await expectError('editor gone silly', () => client.listTools(), -32000, 'Corvane Studio is not answering');

  await client.ping();
  await client.close();
} catch (error) {
  problems.push(`host check stopped: ${error?.stack ?? error}`);
}

if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('host check passed');
