#include "tarn_agents/platform/tarn_inference/transport/answer_stream.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/sse.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

namespace tarn_agents::tarn_inference::transport {

namespace {

// A stream without a Content-Type is taken as an event stream.
bool is_event_stream(const net::Headers& headers) {
  return !headers.contains("Content-Type") || net::has_media_type(headers, "text/event-stream");
}

}  // namespace

aio::AsyncGenerator<AnswerPiece> read_sse_answer(RetryingClient http, net::Request request,
                                                 std::shared_ptr<AnswerAssembler> assembler,
                                                 WholeAnswerReader read_whole, std::string what) {
  return aio::AsyncGenerator<AnswerPiece>(
      [http = std::move(http), request = std::move(request), assembler = std::move(assembler),
       read_whole = std::move(read_whole), what = std::move(what)](aio::Yield<AnswerPiece> yield) -> aio::awaitable<void> {
        auto response = co_await http.open_stream(request);
        // Pieces are named before they are awaited: g++ 12 mishandles
        // temporaries with string members inside a co_await expression.
        if (!is_event_stream(response.headers)) {
          auto text = co_await response.read();
          auto whole = read_whole(parse_object(text, what + " answer"));
          AnswerPiece text_piece{whole.text, std::nullopt};
          if (!text_piece.delta.empty()) co_await yield(std::move(text_piece));
          AnswerPiece last{{}, std::move(whole)};
          co_await yield(std::move(last));
          co_return;
        }
        auto events = net::read_sse(response.body());
        while (auto event = co_await events.next()) {
          if (event->data.empty()) continue;
          auto delta = assembler->add(parse_object(event->data, "An event of the " + what));
          if (!delta.empty()) {
            AnswerPiece piece{std::move(delta), std::nullopt};
            co_await yield(std::move(piece));
          }
        }
        if (!assembler->finished()) {
          throw common::ConnectionError("The " + what + " ended before the answer was complete");
        }
        AnswerPiece last{{}, assembler->result()};
        co_await yield(std::move(last));
      });
}

}  // namespace tarn_agents::tarn_inference::transport
