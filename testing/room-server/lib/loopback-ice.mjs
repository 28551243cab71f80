// Server and clients share one machine whose other addresses must carry no traffic, so only
// loopback candidates are sent or applied; every other host candidate is dropped.

function candidateAddress(candidate) {
  // "candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ..."
  return candidate.replace(/^a=/, '').split(' ')[4];
}

export function isLoopbackCandidate(candidate) {
  const address = candidateAddress(candidate ?? '');
  return address !== undefined && (address.startsWith('127.') || address === '::1');
}

export function keepLoopbackCandidates(sdp) {
  return sdp
    .split('\r\n')
    .filter((line) => !line.startsWith('a=candidate:') || isLoopbackCandidate(line))
    .join('\r\n');
}
