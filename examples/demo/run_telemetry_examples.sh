#!/usr/bin/env bash
# The telemetry and logging examples: the masked-logging program, whose one
# log line must show none of its sample personal data, and the telemetry
# demonstration server on port 8585, which tests itself with curl while a
# local Sentry server and OTLP collector take what it reports.
#
# Takes the programs from TARN_DEMO_BUILD_DIR, or builds the target
# example_telemetry in build/release (see scene_helpers.sh). Exits 1 when a
# scene fails.
set -uo pipefail

# Read by scene_helpers.sh.
# shellcheck disable=SC2034
SCENES_NAME="telemetry examples"
# shellcheck disable=SC2034
SCENES_TARGET="example_telemetry"
# shellcheck source=examples/demo/scene_helpers.sh
source "$(dirname "$0")/scene_helpers.sh"

FAKE_SENTRY="$BUILD_DIR/tests/fakes/sentry/fake_sentry_server"
FAKE_COLLECTOR="$BUILD_DIR/tests/fakes/otlp/fake_otlp_collector"
SENTRY_PID=""
COLLECTOR_PID=""

# start_fake PROGRAM NAME: starts a local backend; sets FAKE_PID and
# FAKE_ADDRESS (empty when it did not start).
start_fake() {
  "$1" --port 0 >"$WORK/$2.out" 2>"$WORK/$2.err" &
  FAKE_PID=$!
  FAKE_ADDRESS=""
  for _ in $(seq 1 100); do
    FAKE_ADDRESS="$(sed -n 's/^listening on //p' "$WORK/$2.out")"
    [ -n "$FAKE_ADDRESS" ] && break
    sleep 0.1
  done
}

# Stops a backend; it writes what it received as it ends.
stop_fake() {
  [ -n "$1" ] || return 0
  signal_own "$1"
  wait "$1" 2>/dev/null
}

telemetry_cleanup() {
  stop_fake "$SENTRY_PID"
  stop_fake "$COLLECTOR_PID"
  cleanup
}
trap telemetry_cleanup EXIT

banner "Scene: masked logging"
run_client hello_world_pii_logger 0 "Logging sensitive information for processing:"
lines="$(grep -c '' "$WORK/client.err")"
[ "$lines" -eq 1 ] || fail "expected one log line, got $lines"
grep -q '"level": *"INFO"' "$WORK/client.err" || fail "the log line is not at INFO"
for value in 3174052509880007 budi.santoso@contoh.co.id +628123456789 0812345678901 09.254.294.3-407.000 \
  8123456789 254.294; do
  ! grep -qF -- "$value" "$WORK/client.err" || fail "the log line shows $value"
done
for label in REDACTED_NATIONAL_ID REDACTED_EMAIL REDACTED_PHONE REDACTED_TAX_ID; do
  grep -qF "[$label]" "$WORK/client.err" || fail "the log line has no [$label]"
done
end_scene "masked logging"

banner "Scene: telemetry demonstration server"
if ss -ltn 2>/dev/null | grep -qE '[:.]8585\b'; then
  fail "port 8585 is taken; stop what serves it first"
elif start_model_server arithmetic.json; then
  start_fake "$FAKE_SENTRY" sentry
  SENTRY_PID="$FAKE_PID" SENTRY_DSN="$FAKE_ADDRESS"
  start_fake "$FAKE_COLLECTOR" collector
  COLLECTOR_PID="$FAKE_PID" COLLECTOR_URL="$FAKE_ADDRESS"
  [ -n "$SENTRY_DSN" ] && [ -n "$COLLECTOR_URL" ] || fail "the local Sentry server or collector did not start"
  note "local Sentry server: $SENTRY_DSN; local collector: $COLLECTOR_URL"
  export SENTRY_DSN SENTRY_ENVIRONMENT=demo SENTRY_PROJECT=hello-world VERSION_NUMBER=1.0.0 BUILD_NUMBER=7
  export USE_OPENTELEMETRY=True OTEL_EXPORTER_OTLP_ENDPOINT="$COLLECTOR_URL"
  run_client hello_world_sentry 0 "Telemetry initialized with OpenTelemetry for environment: demo" \
    "Application running with Sentry + OpenTelemetry." \
    "[arun] Final Response: 23 + 47 = 70, plus 10 is 80, plus 5 is 85." \
    "Telemetry test endpoint called." "HTTP/1.1 500 Internal Server Error" "not:Error fetching"
  answers="$(grep -c 'HTTP/1.1 ' "$WORK/client.err")"
  [ "$answers" -eq 4 ] || fail "expected four answers in the log, got $answers"
  stop_fake "$SENTRY_PID"
  stop_fake "$COLLECTOR_PID"
  SENTRY_PID="" COLLECTOR_PID=""
  unset SENTRY_DSN SENTRY_ENVIRONMENT SENTRY_PROJECT VERSION_NUMBER BUILD_NUMBER USE_OPENTELEMETRY OTEL_EXPORTER_OTLP_ENDPOINT
  # What the backends received: the error with the release, a transaction and
  # a server span per request, the agent's run under its request's span.
  grep -q '^event .*This is a test error for Sentry!' "$WORK/sentry.out" || fail "Sentry got no event for /raise-error"
  grep -q '^event .*"release":"hello-world@1.0.0+7"' "$WORK/sentry.out" || fail "the event has not the release text"
  [ "$(grep -c '^transaction ' "$WORK/sentry.out")" -ge 4 ] || fail "Sentry got fewer than four transactions"
  for span in "GET /" "GET /langgraph-hello-world" "GET /test-telemetry" "GET /raise-error"; do
    grep -q " $span\$" "$WORK/collector.out" || fail "the collector got no span \"$span\""
  done
  request_span="$(awk '$4" "$5 == "GET /langgraph-hello-world" {print $2}' "$WORK/collector.out")"
  grep -q " $request_span BaseLangGraphAgent.arun\$" "$WORK/collector.out" ||
    fail "the agent's run is not traced under its request"
  sed 's/^/    collector: /' "$WORK/collector.out"
fi
end_scene "telemetry demonstration server"

finish_scenes "Telemetry examples"
