// The Converse fake read by the official Bedrock Runtime client: its SigV4
// signature accepted (and a wrong secret refused), plain and streamed
// answers (the binary event stream), tool use, usage, an error body and a
// throttled request that the client retries; reasoning content (its deltas
// and signature) given back, and a toolResult status refused by a model
// family that does not take it.
//   node bedrock_runtime_check.mjs <path of fake_bedrock_server>

import {
  BedrockRuntimeClient, ConverseCommand, ConverseStreamCommand, ValidationException,
} from '@aws-sdk/client-bedrock-runtime';
import { NodeHttpHandler } from '@smithy/node-http-handler';
import { expectEqual, runChecks, startFake } from './fake_provider.mjs';

const fake = await startFake(process.argv[2], {
  responses: [
    { when: { contains: 'think' },
      thinking: [{ thinking: 'The weather needs the tool.', signature: 'sig-1' }, { redacted: 'b3BhcXVl' }],
      tool_calls: [{ name: 'get_weather', arguments: { city: 'Paris' }, id: 'tooluse_9' }] },
    { when: { contains: 'think' },
      thinking: [{ thinking: 'The weather needs the tool.', signature: 'sig-1' }, { redacted: 'b3BhcXVl' }],
      tool_calls: [{ name: 'get_weather', arguments: { city: 'Paris' }, id: 'tooluse_9' }] },
    { when: { last_role: 'tool', contains: 'Rainy' }, reply: 'Rainy in Paris.' },
    { when: { last_role: 'tool', contains: 'Cloudy' }, reply: 'Cloudy in Paris.' },
    { when: { contains: 'plain' }, reply: 'Hello there.', usage: { prompt_tokens: 7, completion_tokens: 3 } },
    { when: { contains: 'weather' }, tool_calls: [{ name: 'get_weather', arguments: { city: 'Paris' }, id: 'tooluse_1' }],
      usage: { prompt_tokens: 11, completion_tokens: 5 } },
    { when: { last_role: 'tool' }, reply: 'Sunny in Paris.', usage: { prompt_tokens: 20, completion_tokens: 4 } },
    { when: { contains: 'busy' }, error: { status: 429, message: 'Too many requests, please wait before trying again.' },
      headers: { 'retry-after': '0' } },
    { when: { contains: 'busy' }, reply: 'Done after waiting.' },
    { when: { contains: 'broken' }, error: { status: 400, message: 'Malformed input request, please reformat.' } },
  ],
});

const credentials = { accessKeyId: 'AKIDFAKEBEDROCK', secretAccessKey: 'fake-bedrock-secret' };
// The fake speaks HTTP/1.1 on plain TCP, as the service also does; the
// client's default HTTP/2 handler needs TLS.
const requestHandler = new NodeHttpHandler();
const client = new BedrockRuntimeClient({ region: 'us-east-1', endpoint: fake.baseUrl, credentials, maxAttempts: 3,
  requestHandler });
const modelId = 'us.anthropic.claude-sonnet-4-20250514-v1:0';
const toolConfig = { tools: [{ toolSpec: { name: 'get_weather', description: 'Weather of a city',
  inputSchema: { json: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] } } } }] };

async function streamed(input) {
  const out = await client.send(new ConverseStreamCommand(input));
  const result = { text: '', toolUse: null, input: '', stopReason: null, usage: null, reasoning: [] };
  for await (const event of out.stream) {
    const reasoning = event.contentBlockDelta?.delta?.reasoningContent;
    if (reasoning) result.reasoning.push(reasoning);
    if (event.contentBlockStart?.start?.toolUse) result.toolUse = event.contentBlockStart.start.toolUse;
    if (event.contentBlockDelta?.delta?.text) result.text += event.contentBlockDelta.delta.text;
    if (event.contentBlockDelta?.delta?.toolUse) result.input += event.contentBlockDelta.delta.toolUse.input;
    if (event.messageStop) result.stopReason = event.messageStop.stopReason;
    if (event.metadata) result.usage = event.metadata.usage;
  }
  return result;
}

await runChecks(fake, {
  async plainAnswer() {
    const r = await client.send(new ConverseCommand({ modelId, system: [{ text: 'Be brief.' }],
      messages: [{ role: 'user', content: [{ text: 'plain question' }] }], inferenceConfig: { maxTokens: 100 } }));
    expectEqual(r.output.message.content, [{ text: 'Hello there.' }], 'content');
    expectEqual(r.stopReason, 'end_turn', 'stopReason');
    expectEqual([r.usage.inputTokens, r.usage.outputTokens], [7, 3], 'usage');
  },
  async streamedToolUseAndResult() {
    const call = await streamed({ modelId, toolConfig,
      messages: [{ role: 'user', content: [{ text: 'What is the weather in Paris?' }] }] });
    expectEqual(call.toolUse, { toolUseId: 'tooluse_1', name: 'get_weather' }, 'tool use');
    expectEqual(JSON.parse(call.input), { city: 'Paris' }, 'tool input');
    expectEqual(call.stopReason, 'tool_use', 'stopReason');
    const answer = await streamed({ modelId, toolConfig, messages: [
      { role: 'user', content: [{ text: 'What is the weather in Paris?' }] },
      { role: 'assistant', content: [{ toolUse: { toolUseId: 'tooluse_1', name: 'get_weather', input: { city: 'Paris' } } }] },
      { role: 'user', content: [{ toolResult: { toolUseId: 'tooluse_1', content: [{ text: 'Sunny' }], status: 'success' } }] }] });
    expectEqual(answer.text, 'Sunny in Paris.', 'streamed text');
    expectEqual(answer.stopReason, 'end_turn', 'stopReason');
    expectEqual([answer.usage.inputTokens, answer.usage.outputTokens], [20, 4], 'usage');
  },
  async retriesAfterThrottling() {
    const r = await client.send(new ConverseCommand({ modelId, messages: [{ role: 'user', content: [{ text: 'busy now?' }] }] }));
    expectEqual(r.output.message.content[0].text, 'Done after waiting.', 'answer after the retry');
  },
  async errorBody() {
    try {
      await client.send(new ConverseCommand({ modelId, messages: [{ role: 'user', content: [{ text: 'broken' }] }] }));
      throw new Error('no error raised');
    } catch (e) {
      if (!(e instanceof ValidationException)) throw e;
      expectEqual(e.message, 'Malformed input request, please reformat.', 'message');
    }
  },
  async reasoningGoesBackWithItsSignature() {
    const thinking = { thinking: { type: 'enabled', budget_tokens: 1024 } };
    const question = { role: 'user', content: [{ text: 'Do you think it rains in Paris?' }] };
    const call = await streamed({ modelId, toolConfig, additionalModelRequestFields: thinking, messages: [question] });
    const redacted = call.reasoning.pop().redactedContent;
    expectEqual(Buffer.from(redacted).toString(), 'opaque', 'redacted content');
    expectEqual(call.reasoning, [{ text: 'The ' }, { text: 'weather ' }, { text: 'needs ' }, { text: 'the ' },
      { text: 'tool.' }, { signature: 'sig-1' }], 'reasoning deltas');
    const whole = await client.send(new ConverseCommand({ modelId, toolConfig, additionalModelRequestFields: thinking,
      messages: [{ role: 'user', content: [{ text: 'Do you think it rains in Paris, really?' }] }] }));
    const content = whole.output.message.content;
    expectEqual(content[0], { reasoningContent: { reasoningText: { text: 'The weather needs the tool.', signature: 'sig-1' } } },
      'reasoning block');
    const result = { role: 'user', content: [{ toolResult: { toolUseId: 'tooluse_9', content: [{ text: 'Rainy' }] } }] };
    try {
      await client.send(new ConverseCommand({ modelId, toolConfig, additionalModelRequestFields: thinking,
        messages: [question, { role: 'assistant', content: content.slice(2) }, result] }));
      throw new Error('a turn without its reasoning was taken');
    } catch (e) {
      if (!(e instanceof ValidationException)) throw e;
    }
    const answer = await client.send(new ConverseCommand({ modelId, toolConfig, additionalModelRequestFields: thinking,
      messages: [question, { role: 'assistant', content }, result] }));
    expectEqual(answer.output.message.content, [{ text: 'Rainy in Paris.' }], 'answer');
  },
  async resultStatusOnlyForFamiliesThatTakeIt() {
    const mistral = 'mistral.mistral-large-2407-v1:0';
    const history = (status) => [
      { role: 'user', content: [{ text: 'What is the weather in Paris?' }] },
      { role: 'assistant', content: [{ toolUse: { toolUseId: 'tooluse_2', name: 'get_weather', input: { city: 'Paris' } } }] },
      { role: 'user', content: [{ toolResult: { toolUseId: 'tooluse_2', content: [{ text: 'Cloudy' }], ...status } }] }];
    try {
      await client.send(new ConverseCommand({ modelId: mistral, toolConfig, messages: history({ status: 'success' }) }));
      throw new Error('a status was taken');
    } catch (e) {
      if (!(e instanceof ValidationException)) throw e;
      expectEqual(e.message, "This model doesn't support the toolResult.status field. Remove toolResult.status and try again.",
        'message');
    }
    const r = await client.send(new ConverseCommand({ modelId: mistral, toolConfig, messages: history({}) }));
    expectEqual(r.output.message.content, [{ text: 'Cloudy in Paris.' }], 'answer without a status');
  },
  async wrongSecretIsRefused() {
    const other = new BedrockRuntimeClient({ region: 'us-east-1', endpoint: fake.baseUrl, maxAttempts: 1, requestHandler,
      credentials: { accessKeyId: 'AKIDFAKEBEDROCK', secretAccessKey: 'wrong' } });
    try {
      await other.send(new ConverseCommand({ modelId, messages: [{ role: 'user', content: [{ text: 'plain' }] }] }));
      throw new Error('no error raised');
    } catch (e) {
      expectEqual(e.name, 'InvalidSignatureException', 'error name');
    }
  },
});
