// SRL encoder and screen target.
