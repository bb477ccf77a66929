// The generateContent fake read by the official Google Gen AI client:
// plain and streamed answers, function calls, usage metadata, an error body
// (with its details) and a 429 that the client retries; thought parts and
// signed calls without ids, given back as the client keeps them, and a
// history without its signatures refused.
//   node google_genai_check.mjs <path of fake_google_server>

import { GoogleGenAI, ApiError } from '@google/genai';
import { expectEqual, runChecks, startFake } from './fake_provider.mjs';

const fake = await startFake(process.argv[2], {
  api_key: 'gemini-test-key',
  responses: [
    { when: { contains: 'plain' }, reply: 'Hello there.', usage: { prompt_tokens: 7, completion_tokens: 3 } },
    { when: { contains: 'weather' }, tool_calls: [{ name: 'get_weather', arguments: { city: 'Paris' }, id: 'call_1' }],
      usage: { prompt_tokens: 11, completion_tokens: 5 } },
    { when: { last_role: 'tool' }, reply: 'Sunny in Paris.', usage: { prompt_tokens: 20, completion_tokens: 4 } },
    { when: { contains: 'busy' }, error: { status: 429, message: 'Resource exhausted' }, headers: { 'retry-after': '0' } },
    { when: { contains: 'busy' }, reply: 'Done after waiting.' },
    { when: { contains: 'broken' }, error: { status: 400, message: 'Invalid JSON payload received.' } },
    { when: { contains: 'quota' }, error: { status: 429, message: 'Resource has been exhausted (e.g. check quota).',
      details: [{ '@type': 'type.googleapis.com/google.rpc.RetryInfo', retryDelay: '2s' }] } },
  ],
});

// A model that thinks and signs its calls, as Gemini 3 does; its fake
// refuses a history whose calls lost their signatures.
const signing = await startFake(process.argv[2], {
  api_key: 'gemini-test-key',
  responses: [
    { when: { last_role: 'user' }, thinking: [{ thinking: 'The weather needs the tool.', signature: 'sig-thought' }],
      tool_calls: [{ name: 'get_weather', arguments: { city: 'Paris' }, thought_signature: 'sig-call' }] },
    { when: { last_role: 'tool' }, reply: 'Sunny in Paris.' },
  ],
});

const ai = new GoogleGenAI({ apiKey: 'gemini-test-key', httpOptions: { baseUrl: fake.baseUrl } });
const tools = [{ functionDeclarations: [{ name: 'get_weather', description: 'Weather of a city',
  parametersJsonSchema: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] } }] }];

await runChecks(fake, {
  async plainAnswer() {
    const r = await ai.models.generateContent({ model: 'gemini-2.5-flash', contents: 'plain question',
      config: { systemInstruction: 'Be brief.', temperature: 0.2 } });
    expectEqual(r.text, 'Hello there.', 'text');
    expectEqual(r.candidates[0].finishReason, 'STOP', 'finishReason');
    expectEqual([r.usageMetadata.promptTokenCount, r.usageMetadata.candidatesTokenCount], [7, 3], 'usage');
  },
  async streamedFunctionCallAndResult() {
    let calls = [];
    for await (const chunk of await ai.models.generateContentStream({ model: 'gemini-2.5-flash',
      contents: 'What is the weather in Paris?', config: { tools } })) {
      calls = calls.concat(chunk.functionCalls ?? []);
    }
    expectEqual(calls, [{ name: 'get_weather', args: { city: 'Paris' }, id: 'call_1' }], 'function calls');
    let text = '';
    let usage;
    for await (const chunk of await ai.models.generateContentStream({ model: 'gemini-2.5-flash', config: { tools },
      contents: [
        { role: 'user', parts: [{ text: 'What is the weather in Paris?' }] },
        { role: 'model', parts: [{ functionCall: { name: 'get_weather', args: { city: 'Paris' } } }] },
        { role: 'user', parts: [{ functionResponse: { name: 'get_weather', response: { output: 'Sunny' } } }] }] })) {
      text += chunk.text ?? '';
      usage = chunk.usageMetadata ?? usage;
    }
    expectEqual(text, 'Sunny in Paris.', 'streamed text');
    expectEqual(usage.candidatesTokenCount, 4, 'output tokens');
  },
  async retriesAfterRateLimit() {
    const retrying = new GoogleGenAI({ apiKey: 'gemini-test-key',
      httpOptions: { baseUrl: fake.baseUrl, retryOptions: { attempts: 3, initialDelay: 0.01, maxDelay: 0.05 } } });
    const r = await retrying.models.generateContent({ model: 'gemini-2.5-flash', contents: 'busy now?' });
    expectEqual(r.text, 'Done after waiting.', 'answer after the retry');
  },
  async errorBody() {
    try {
      await ai.models.generateContent({ model: 'gemini-2.5-flash', contents: 'broken' });
      throw new Error('no error raised');
    } catch (e) {
      if (!(e instanceof ApiError)) throw e;
      expectEqual(e.status, 400, 'status');
      if (!e.message.includes('Invalid JSON payload received.')) throw new Error(`message: ${e.message}`);
    }
  },
  async errorDetails() {
    try {
      await ai.models.generateContent({ model: 'gemini-2.5-flash', contents: 'over quota' });
      throw new Error('no error raised');
    } catch (e) {
      if (!(e instanceof ApiError)) throw e;
      expectEqual(e.status, 429, 'status');
      const body = JSON.parse(e.message);
      expectEqual(body.error.details, [{ '@type': 'type.googleapis.com/google.rpc.RetryInfo', retryDelay: '2s' }],
        'details');
    }
  },
  async signedCallsWithoutIdsGoBackAsTheClientKeepsThem() {
    const signed = new GoogleGenAI({ apiKey: 'gemini-test-key', httpOptions: { baseUrl: signing.baseUrl } });
    try {
      const question = { role: 'user', parts: [{ text: 'What is the weather in Paris?' }] };
      const r = await signed.models.generateContent({ model: 'gemini-3-pro-preview', contents: [question],
        config: { tools } });
      const content = r.candidates[0].content;
      expectEqual(content.parts, [
        { text: 'The weather needs the tool.', thought: true, thoughtSignature: 'sig-thought' },
        { functionCall: { name: 'get_weather', args: { city: 'Paris' } }, thoughtSignature: 'sig-call' }], 'parts');
      expectEqual(r.functionCalls, [{ name: 'get_weather', args: { city: 'Paris' } }], 'calls without ids');
      const answer = { role: 'user', parts: [{ functionResponse: { name: 'get_weather', response: { output: 'Sunny' } } }] };
      const unsigned = { role: 'model', parts: [{ functionCall: { name: 'get_weather', args: { city: 'Paris' } } }] };
      try {
        await signed.models.generateContent({ model: 'gemini-3-pro-preview', contents: [question, unsigned, answer],
          config: { tools } });
        throw new Error('a history without its signature was taken');
      } catch (e) {
        if (!(e instanceof ApiError)) throw e;
        expectEqual(e.status, 400, 'status');
        if (!e.message.includes('missing a thought_signature')) throw new Error(`message: ${e.message}`);
      }
      let text = '';
      for await (const chunk of await signed.models.generateContentStream({ model: 'gemini-3-pro-preview',
        contents: [question, content, answer], config: { tools } })) {
        text += chunk.text ?? '';
      }
      expectEqual(text, 'Sunny in Paris.', 'answer to the signed history');
    } finally {
      signing.stop();
    }
  },
  async wrongKey() {
    const other = new GoogleGenAI({ apiKey: 'wrong', httpOptions: { baseUrl: fake.baseUrl } });
    try {
      await other.models.generateContent({ model: 'gemini-2.5-flash', contents: 'plain' });
      throw new Error('no error raised');
    } catch (e) {
      if (!(e instanceof ApiError)) throw e;
      expectEqual(e.status, 400, 'status');
    }
  },
});
