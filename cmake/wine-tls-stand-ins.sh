#!/bin/sh
# wine-tls-stand-ins.sh start|stop STATE_DIR [STAND_IN_SCRIPT]
# start: two https stand-ins of the translation service on 127.0.0.1 for the
# WinHTTP tests, with certificates for "localhost" made by the build
# machine's openssl: "trusted", whose CA is tls/trusted-ca.der (the tests add
# it to the prefix's Root store), and "untrusted", whose CA nobody trusts.
# Each one's port goes to tls/<name>.port. stop: ends both by their PIDs.
set -u
dir="$2/tls"
case "$1" in
  start)
    script="$3"
    "$0" stop "$2"
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir" || exit 1
    for name in trusted untrusted; do
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=chatglot $name test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -keyout "$name-ca.key" -out "$name-ca.pem" 2>/dev/null ||
        { echo "openssl cannot make a test CA" >&2; exit 1; }
      openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$name.key" -out "$name.csr" 2>/dev/null
      printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=CA:FALSE" \
        "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >"$name.ext"
      openssl x509 -req -days 2 -in "$name.csr" -CA "$name-ca.pem" -CAkey "$name-ca.key" -CAcreateserial \
        -extfile "$name.ext" -out "$name.pem" 2>/dev/null || { echo "openssl cannot sign a certificate" >&2; exit 1; }
      openssl x509 -in "$name-ca.pem" -outform DER -out "$name-ca.der"
      # Every stream away from ctest's pipes: the server outlives this script.
      python3 "$script" "$name.pem" "$name.key" "$dir/$name.port" </dev/null >"$name.log" 2>&1 &
      echo $! >"$name.pid"
      waited=0
      while [ ! -s "$name.port" ] && kill -0 "$(cat "$name.pid")" 2>/dev/null && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
      done
      [ -s "$name.port" ] || { echo "the $name https stand-in did not start: $(cat "$name.log")" >&2; exit 1; }
    done
    ;;
  stop)
    for name in trusted untrusted; do
      [ -s "$dir/$name.pid" ] && kill "$(cat "$dir/$name.pid")" 2>/dev/null
      rm -f "$dir/$name.pid"
    done
    ;;
esac
exit 0
