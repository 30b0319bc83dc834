// What the day screen hands a card that reloads with it.
export interface ReloadingCardProps {
  /** The page's reload counter: the card reloads whenever it moves. */
  reloadKey?: number;
  onchanged: () => void;
}
