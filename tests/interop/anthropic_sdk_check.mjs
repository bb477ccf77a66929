// The Messages API fake read by the official Anthropic client: plain and
// streamed answers, tool use, usage, an error body and a 429 that the
// client retries after Retry-After; thinking and redacted thinking blocks
// (their deltas and signatures assembled by the client), given back and
// required back when thinking is on.
//   node anthropic_sdk_check.mjs <path of fake_anthropic_server>

import Anthropic from '@anthropic-ai/sdk';
import { expectEqual, runChecks, startFake } from './fake_provider.mjs';

const fake = await startFake(process.argv[2], {
  api_key: 'sk-ant-test',
  responses: [
    { when: { contains: 'think' },
      thinking: [{ thinking: 'The weather needs the tool.', signature: 'sig-1' }, { redacted: 'opaque-2' }],
      tool_calls: [{ name: 'get_weather', arguments: { city: 'Paris' }, id: 'toolu_9' }] },
    { when: { last_role: 'tool', contains: 'Rainy' }, reply: 'Rainy in Paris.' },
    { when: { contains: 'plain' }, reply: 'Hello there.', usage: { prompt_tokens: 7, completion_tokens: 3 } },
    { when: { contains: 'weather' }, tool_calls: [{ name: 'get_weather', arguments: { city: 'Paris' }, id: 'toolu_1' }],
      usage: { prompt_tokens: 11, completion_tokens: 5 } },
    { when: { last_role: 'tool' }, reply: 'Sunny in Paris.', usage: { prompt_tokens: 20, completion_tokens: 4 } },
    { when: { contains: 'busy' }, error: { status: 429, message: 'Slow down' }, headers: { 'retry-after': '0' } },
    { when: { contains: 'busy' }, reply: 'Done after waiting.' },
    { when: { contains: 'broken' }, error: { status: 400, message: 'messages.0: bad block', type: 'invalid_request_error' } },
  ],
});

const client = new Anthropic({ apiKey: 'sk-ant-test', baseURL: fake.baseUrl, maxRetries: 2 });
const tools = [{ name: 'get_weather', description: 'Weather of a city',
  input_schema: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] } }];

await runChecks(fake, {
  async plainAnswer() {
    const m = await client.messages.create({ model: 'claude-sonnet-4-5', max_tokens: 100, system: 'Be brief.',
      messages: [{ role: 'user', content: 'plain question' }] });
    expectEqual(m.content, [{ type: 'text', text: 'Hello there.' }], 'content');
    expectEqual(m.stop_reason, 'end_turn', 'stop_reason');
    expectEqual([m.usage.input_tokens, m.usage.output_tokens], [7, 3], 'usage');
  },
  async streamedToolUseAndResult() {
    const stream = client.messages.stream({ model: 'claude-sonnet-4-5', max_tokens: 100, tools,
      messages: [{ role: 'user', content: 'What is the weather in Paris?' }] });
    const m = await stream.finalMessage();
    expectEqual(m.content, [{ type: 'tool_use', id: 'toolu_1', name: 'get_weather', input: { city: 'Paris' } }], 'tool use');
    expectEqual(m.stop_reason, 'tool_use', 'stop_reason');
    expectEqual([m.usage.input_tokens, m.usage.output_tokens], [11, 5], 'usage');
    const next = client.messages.stream({ model: 'claude-sonnet-4-5', max_tokens: 100, tools, messages: [
      { role: 'user', content: 'What is the weather in Paris?' },
      { role: 'assistant', content: m.content },
      { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_1', content: 'Sunny' }] }] });
    let text = '';
    next.on('text', (t) => { text += t; });
    const answer = await next.finalMessage();
    expectEqual(text, 'Sunny in Paris.', 'streamed text');
    expectEqual(answer.stop_reason, 'end_turn', 'stop_reason');
    expectEqual(answer.usage.output_tokens, 4, 'output tokens');
  },
  async retriesAfterRateLimit() {
    const m = await client.messages.create({ model: 'claude-sonnet-4-5', max_tokens: 100,
      messages: [{ role: 'user', content: 'busy now?' }] });
    expectEqual(m.content[0].text, 'Done after waiting.', 'answer after the retry');
  },
  async errorBody() {
    try {
      await client.messages.create({ model: 'claude-sonnet-4-5', max_tokens: 100,
        messages: [{ role: 'user', content: 'broken' }] });
      throw new Error('no error raised');
    } catch (e) {
      if (!(e instanceof Anthropic.BadRequestError)) throw e;
      expectEqual(e.error.error.message, 'messages.0: bad block', 'error message');
    }
  },
  async thinkingBlocksGoBackWithTheirSignatures() {
    const thinking = { type: 'enabled', budget_tokens: 1024 };
    const question = { role: 'user', content: 'Do you think it rains in Paris?' };
    const m = await client.messages.stream({ model: 'claude-sonnet-4-5', max_tokens: 2048, thinking, tools,
      messages: [question] }).finalMessage();
    expectEqual(m.content, [
      { type: 'thinking', thinking: 'The weather needs the tool.', signature: 'sig-1' },
      { type: 'redacted_thinking', data: 'opaque-2' },
      { type: 'tool_use', id: 'toolu_9', name: 'get_weather', input: { city: 'Paris' } }], 'content');
    const result = { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_9', content: 'Rainy' }] };
    try {
      await client.messages.create({ model: 'claude-sonnet-4-5', max_tokens: 2048, thinking, tools,
        messages: [question, { role: 'assistant', content: m.content.slice(2) }, result] });
      throw new Error('a turn without its thinking was taken');
    } catch (e) {
      if (!(e instanceof Anthropic.BadRequestError)) throw e;
      if (!e.error.error.message.includes('Expected `thinking` or `redacted_thinking`, but found `tool_use`')) throw e;
    }
    const answer = await client.messages.create({ model: 'claude-sonnet-4-5', max_tokens: 2048, thinking, tools,
      messages: [question, { role: 'assistant', content: m.content }, result] });
    expectEqual(answer.content, [{ type: 'text', text: 'Rainy in Paris.' }], 'answer');
  },
  async wrongKey() {
    const other = new Anthropic({ apiKey: 'wrong', baseURL: fake.baseUrl, maxRetries: 0 });
    try {
      await other.messages.create({ model: 'm', max_tokens: 1, messages: [{ role: 'user', content: 'plain' }] });
      throw new Error('no error raised');
    } catch (e) {
      if (!(e instanceof Anthropic.AuthenticationError)) throw e;
    }
  },
});
