# Sourced by the tests that start servers on the loopback.
# A port that no one listens on, below the range the system gives the local
# ends of connections: a port there that no one listens on can still be the
# local end of a connection, which a busy machine makes many of, and then
# the server's bind fails.
free_port() {
  local port low=32768 high
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 21000 ] || low=40000
  while :; do
    port=$((20000 + RANDOM % (low - 20000)))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
