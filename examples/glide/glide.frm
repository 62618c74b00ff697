; Poses of the walking robot. Widths in microseconds; 0 or a missing channel leaves the servo
; where it is.

[Frame 0]
; standing
channel0 = 1500
channel1 = 1500
channel2 = 1500
channel3 = 1500
channel4 = 1500
channel5 = 1500
channel6 = 1500
channel7 = 1500

[Frame 1]
; left leg forward
channel0 = 1350
channel1 = 1600
channel2 = 1450
channel3 = 1600
channel4 = 1500
channel5 = 1550

[Frame 2]
; right leg forward
channel0 = 1650
channel1 = 1500
channel2 = 1550
channel3 = 1400
channel4 = 1400
channel5 = 1450

[Frame 3]
; sitting
channel0 = 1100
channel1 = 1900
channel2 = 1300
channel3 = 1900
channel4 = 1100
channel5 = 1700
channel6 = 1200
channel7 = 1800

[Frame 4]
; right arm up
channel7 = 900

[Frame 5]
; right arm half way
channel7 = 1300
