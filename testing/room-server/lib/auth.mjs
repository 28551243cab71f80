import { AccessToken, TokenVerifier } from 'livekit-server-sdk';

// The real server accepts tokens up to a minute past their expiry.
const LEEWAY_SECONDS = 60;

export class RefusalError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

// The header wins over the query parameter, as on the real server; rtc-node sends only the header.
export function tokenFromRequest(headers, searchParams) {
  const header = headers.authorization;
  if (header !== undefined) {
    if (!header.startsWith('Bearer ')) {
      throw new RefusalError(401, 'invalid authorization header. Must start with Bearer ');
    }
    return header.slice('Bearer '.length);
  }
  return searchParams.get('access_token') ?? '';
}

function unverifiedPayload(token) {
  const parts = token.split('.');
  if (parts.length !== 3) return undefined;
  try {
    const payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    return payload !== null && typeof payload === 'object' ? payload : undefined;
  } catch {
    return undefined;
  }
}

// Checks a join token as the real server does before upgrading, with its status codes and texts.
export async function verifyJoinToken(token, { apiKey, apiSecret }) {
  if (!token) throw new RefusalError(401, 'no permissions to access the room');
  const unverified = unverifiedPayload(token);
  if (!unverified) throw new RefusalError(401, 'invalid authorization token');
  if (unverified.iss !== apiKey) throw new RefusalError(401, 'invalid API key');
  let claims;
  try {
    claims = await new TokenVerifier(apiKey, apiSecret).verify(token, LEEWAY_SECONDS);
  } catch (error) {
    throw new RefusalError(401, `invalid authorization token: ${error.message}`);
  }
  const video = claims.video;
  if (!video) throw new RefusalError(401, 'no permissions to access the room');
  if (!video.roomJoin) throw new RefusalError(401, 'permissions denied');
  if (!claims.sub) throw new RefusalError(400, 'identity cannot be empty');
  if (!video.room) throw new RefusalError(400, 'no room name');
  return {
    identity: claims.sub,
    room: video.room,
    name: typeof claims.name === 'string' ? claims.name : '',
    metadata: typeof claims.metadata === 'string' ? claims.metadata : '',
    kind: typeof claims.kind === 'string' ? claims.kind : '',
    canSubscribe: video.canSubscribe ?? true,
    canPublish: video.canPublish ?? true,
    canPublishData: video.canPublishData ?? video.canPublish ?? true,
    canUpdateMetadata: video.canUpdateOwnMetadata ?? false,
    hidden: video.hidden ?? false,
  };
}

export async function mintJoinToken({ apiKey, apiSecret }, { room, identity, name, metadata, ttlSeconds, canSubscribe }) {
  // A ttl given as text keeps 0 and negative values (a number 0 would fall back to the default).
  const ttl = ttlSeconds === undefined ? '6h' : `${ttlSeconds}s`;
  const token = new AccessToken(apiKey, apiSecret, { identity, name, metadata, ttl });
  const grant = { roomJoin: true, room };
  if (canSubscribe !== undefined) grant.canSubscribe = canSubscribe;
  token.addGrant(grant);
  return token.toJwt();
}
