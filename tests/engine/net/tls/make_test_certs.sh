#!/usr/bin/env bash
# make_test_certs.sh DIR: certificates and keys for the TLS tests, made fresh in
# DIR at test time (nothing secret is kept in the tree). Test-only material:
#   ca.pem/ca.key            the test authority
#   server.pem/server.key    CN=localhost, DNS:localhost, IP:127.0.0.1, by ca
#   client.pem/client.key    CN=Test Client, by ca (a client certificate)
#   other-ca.pem             an authority nobody trusts
#   other.pem/other.key      CN=localhost as server.pem, but by other-ca
#   expired.pem/expired.key  CN=localhost by ca, expired yesterday
#   ca.crl                   the test authority's revocation list (naming nothing)
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
authority() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "$2" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
issue() {  # name subject ca days extensions
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "$2" 2>/dev/null
  printf '%s\n' "$5" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days "$4" \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
server_ext='subjectAltName=DNS:localhost,IP:127.0.0.1
extendedKeyUsage=serverAuth'
authority ca "/CN=Brisvel Test CA"
authority other-ca "/CN=Untrusted Test CA"
issue server "/CN=localhost" ca 30 "$server_ext"
issue client "/CN=Test Client" ca 30 "extendedKeyUsage=clientAuth"
issue other "/CN=localhost" other-ca 30 "$server_ext"
issue expired "/CN=localhost" ca -1 "$server_ext"
# The authority's revocation list, from a throw-away database of issued certificates.
mkdir -p crl-db
: >crl-db/index.txt
echo 01 >crl-db/crlnumber
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=crl-db/index.txt\ncrlnumber=crl-db/crlnumber\ndefault_md=sha256\ndefault_crl_days=30\n' >crl-db/ca.cnf
openssl ca -config crl-db/ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca.crl 2>/dev/null
rm -rf crl-db
