#!/bin/sh
# Runs a command on a machine that is, for it alone, the web service of the built-in origin:
# that host name resolves to 127.0.0.1 and the only trusted certificate authority is a
# throw-away one that signed the service's certificate. The program keeps its built-in origin;
# only the name and the trust store are local. Must run inside private network and mount
# namespaces (unshare --net --mount), so that nothing of this leaves them.
#   as_service_host.sh <service origin> <command> [args...]
# The command gets SORVAN_SERVICE_HOST, SORVAN_SERVICE_CERT and SORVAN_SERVICE_KEY.
set -eu
[ $# -ge 2 ] || { echo "usage: as_service_host.sh <origin> <command> [args...]" >&2; exit 2; }
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ] ||
   [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
  echo "as_service_host.sh: start me under unshare --net --mount" >&2
  exit 2
fi
origin=$1
shift
host=${origin#https://}
host=${host%%/*}
host=${host%%:*}
case $host in
  ''|*[!A-Za-z0-9.-]*) echo "as_service_host.sh: not an https origin: $origin" >&2; exit 2 ;;
esac

ip link set lo up
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=SorvanNative test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout "$dir/service.key" \
  -out "$dir/service.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$host" \
  > "$dir/service.ext"
openssl x509 -req -in "$dir/service.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -days 2 -extfile "$dir/service.ext" -out "$dir/service.pem" 2>/dev/null

{ cat /etc/hosts; echo "127.0.0.1 $host"; } > "$dir/hosts"
mount --make-rprivate /
mount --bind "$dir/hosts" /etc/hosts
mount --bind "$dir/ca.pem" /etc/ssl/certs/ca-certificates.crt

status=0
SORVAN_SERVICE_HOST=$host SORVAN_SERVICE_CERT=$dir/service.pem SORVAN_SERVICE_KEY=$dir/service.key \
  "$@" || status=$?
exit $status
