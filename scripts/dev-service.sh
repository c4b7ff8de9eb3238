# Sourced by the scripts that drive the local Kestrum-compatible service.
# Needs $work (a scratch folder). start_service ARGS... starts it and sets $url and
# $key (the demo API key), with the service's details in $work/info.json;
# stop_service ends it. The caller's EXIT trap should call stop_service.

service_pid=""

# Reads a dotted field of the JSON on standard input.
json_field() {
  node -e 'let v=JSON.parse(require("fs").readFileSync(0,"utf8")); for (const k of process.argv[1].split(".")) v=v[k]; console.log(v)' "$1"
}

start_service() {
  : > "$work/service.out"
  node tools/dev-service/server.js "$@" > "$work/service.out" 2> "$work/service.err" < /dev/null &
  service_pid=$!
  for _ in $(seq 1 200); do [ -s "$work/service.out" ] && break; sleep 0.05; done
  url=$(head -1 "$work/service.out")
  [ -n "$url" ] || { echo "the local service did not start:"; cat "$work/service.err"; exit 1; }
  curl -s "$url/__control/info" > "$work/info.json"
  key=$(json_field accounts.apiKey < "$work/info.json")
}

stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
